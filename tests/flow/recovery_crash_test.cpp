// A run of the program killed with SIGKILL, then the next start. The run is a forked child that
// works on the fake desktop in folders shared with the test; the next start is the test's own.
// Whatever the moment of the kill, no final name ever holds a half-written file, and the next
// start finishes the capture.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "capture/recovery.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_app.h"
#include "fakes/fake_ocr_engine.h"
#include "fakes/fake_renderer_page.h"
#include "fakes/fake_screen_capture.h"
#include "fakes/sample_stage.h"
#include "image/png.h"
#include "support/record_checker.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeRendererPage;
using fakes::RendererAnswer;
using testing::list_names;
using testing::read_bytes;
using testing::read_file;
using testing::write_file;
using Names = std::vector<std::string>;

constexpr std::uint32_t k_monitor_id = 7;
constexpr Bounds k_monitor{0, 0, 480, 270};

// The folders of one installation, shared by the killed run and the next start.
struct Installation {
    testing::TempDir root;
    fs::path config = root / "config";
    fs::path data = root / "data";
    fs::path staging = data / "staging";
    fs::path save = root / "save";

    Installation() {
        fs::create_directories(config);
        fs::create_directories(save);
        write_file(config / "settings.json",
                   nlohmann::json{{"save_folder", save.string()}, {"captured_by", "Kim"}}.dump());
    }
};

// One process of the program on the fake desktop: its start-up done, the recovery thread not run.
struct ProgramRun {
    explicit ProgramRun(const Installation& installation) {
        desktop.shell.set_config_dir(installation.config);
        desktop.shell.set_data_dir(installation.data);
        desktop.ocr->languages["en-US"].lines_by_tile[0] = {fakes::fake_line("Exhibit A", {{1, 1, 30, 6}})};
        desktop.screen.add_monitor(k_monitor_id, k_monitor);
        desktop.shell.set_monitors({ShellMonitor{k_monitor_id, k_monitor, 1.0}});
        desktop.shell.set_cursor(PhysicalPosition{20, 20});
        desktop.start(fakes::FakeApp::no_updater());
    }

    // The recovery thread to its end and its report applied; the status text.
    std::string recover() {
        EXPECT_TRUE(desktop.workers.run_next());
        EXPECT_FALSE(desktop.app.state<State>().recovery_pending.load());
        desktop.shell.drain();
        const std::string tooltip = desktop.tray.tooltip();
        return tooltip.substr(tooltip.rfind('\n') + 1);
    }

    fakes::FakeApp desktop;
    FakeRendererPage page{desktop.shell};
};

// A child process that runs body and exits; body gets the write end of a pipe to signal through.
class Child {
  public:
    explicit Child(const std::function<void(int signal_fd)>& body) {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        m_pid = ::fork();
        if (m_pid < 0) std::abort();
        if (m_pid == 0) {
            ::close(fds[0]);
            body(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        m_read_fd = fds[0];
    }
    ~Child() {
        if (m_pid > 0) kill_and_wait();
        ::close(m_read_fd);
    }

    // Waits for one byte from the child; false when none came within the limit.
    bool wait_for_signal(std::chrono::milliseconds limit) {
        pollfd fd{m_read_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(limit.count())) != 1) return false;
        char byte = 0;
        return ::read(m_read_fd, &byte, 1) == 1;
    }

    pid_t pid() const { return m_pid; }

    // SIGKILL, then the child's end; whether SIGKILL is what ended it.
    bool kill_and_wait() {
        ::kill(m_pid, SIGKILL);
        return wait_for_end() == -SIGKILL;
    }

    // The exit code, or minus the signal that ended the child.
    int wait_for_end() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (WIFSIGNALED(status)) return -WTERMSIG(status);
        return WEXITSTATUS(status);
    }

  private:
    pid_t m_pid = -1;
    int m_read_fd = -1;
};

void send_signal(int fd) {
    const char byte = 1;
    if (::write(fd, &byte, 1) != 1) ::_exit(3);
}

// Every file under a final name in the save folder is whole: each has exactly the bytes of the
// pair that an uninterrupted run writes.
void expect_final_names_whole(const fs::path& save, const std::string& id,
                              const std::vector<std::uint8_t>& png, const std::string& json) {
    for (const std::string& name : list_names(save)) {
        if (name.ends_with(".tavelmorn-part")) continue;
        if (name == id + ".png") {
            EXPECT_EQ(read_bytes(save / name), png) << "half-written " << name;
        } else if (name == id + ".json") {
            EXPECT_EQ(read_file(save / name), json) << "half-written " << name;
        } else {
            ADD_FAILURE() << "unexpected file " << name;
        }
    }
}

TEST(RecoveryCrash, ACaptureKilledBetweenStagingAndSavingIsFinishedAtTheNextStart) {
    Installation installation;
    {
        Child child([&](int signal_fd) {
            ProgramRun run(installation);
            run.recover();
            // The renderer page never answers, so the job stays between its stage pair and its
            // evidence pair until it is killed.
            run.page.set_default(RendererAnswer::Hold);
            std::thread watcher([&] {
                if (run.page.wait_for_held(20s)) send_signal(signal_fd);
            });
            watcher.detach();
            run.desktop.shortcuts.press(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
            run.desktop.shell.drain();
            run.desktop.workers.run_all();
            ::_exit(4);
        });
        ASSERT_TRUE(child.wait_for_signal(20s)) << "the capture never reached its footer";
        ASSERT_TRUE(child.kill_and_wait());
    }
    const Names staged = list_names(installation.staging);
    ASSERT_EQ(staged.size(), 2u);
    const std::string id = staged[0].substr(0, 36);
    EXPECT_EQ(staged, (Names{id + ".stage.json", id + ".stage.png"}));
    EXPECT_TRUE(list_names(installation.save).empty());
    const std::vector<std::uint8_t> stage_png = read_bytes(installation.staging / (id + ".stage.png"));
    auto staged_size = png_size(stage_png);
    ASSERT_TRUE(staged_size);
    EXPECT_EQ(staged_size->width, k_monitor.width);

    ProgramRun next(installation);
    EXPECT_EQ(next.recover(), "Recovered 1 unfinished capture(s)");
    EXPECT_EQ(list_names(installation.save), (Names{id + ".json", id + ".png"}));
    EXPECT_TRUE(testing::check_evidence_pair(installation.save, id));
    EXPECT_EQ(read_bytes(installation.save / (id + ".png")), FakeRendererPage::draw_footer(stage_png));
    const auto record = testing::read_record_json(installation.save / (id + ".json"));
    EXPECT_EQ(record["mode"], "monitor");
    EXPECT_EQ(record["captured_by"], "Kim");
    EXPECT_EQ(record["url_reason"], k_recovered_after_restart);
    EXPECT_EQ(record["a11y"]["reason"], k_recovered_after_restart);
    EXPECT_EQ(record["ocr_text"], "Exhibit A");
    EXPECT_TRUE(list_names(installation.staging).empty());
    EXPECT_EQ(next.desktop.clipboard.writes, 0);
}

// A stage pair of a large noisy image, so that writing its evidence pair takes a while.
struct BigStage {
    std::string id = "0190f3c4-1a2b-7c3d-8e4f-0000000000b1";
    Meta meta = fakes::sample_stage_meta(id);
    std::vector<std::uint8_t> png;
    std::vector<std::uint8_t> final_png;

    BigStage() {
        std::mt19937 random(42);
        RgbaImage image{400, 300, {}};
        image.pixels.resize(std::size_t{image.width} * image.height * 4);
        for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random());
        png = *encode_png(image);
        final_png = FakeRendererPage::draw_footer(png);
    }

    void place(const Installation& installation) const {
        fs::remove_all(installation.staging);
        for (const std::string& name : list_names(installation.save)) fs::remove(installation.save / name);
        fakes::write_stage_pair(installation.staging, meta, png);
    }
};

// Kills a recovery run once the first temporary file of its evidence pair appears, plus a delay.
// Whether the run ended, by the kill or on its own before it.
bool kill_during_save(const Installation& installation, const BigStage& stage,
                      std::chrono::microseconds delay) {
    Child child([&](int signal_fd) {
        ProgramRun run(installation);
        send_signal(signal_fd);
        run.recover();
    });
    if (!child.wait_for_signal(20s)) return false;
    const fs::path first_part = installation.save / (stage.id + ".png.tavelmorn-part");
    const fs::path final_json = installation.save / (stage.id + ".json");
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    std::error_code ec;
    while (!fs::exists(fs::symlink_status(first_part, ec)) && !fs::exists(final_json, ec)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
    }
    std::this_thread::sleep_for(delay);
    ::kill(child.pid(), SIGKILL);
    const int end = child.wait_for_end();
    return end == -SIGKILL || end == 0;
}

TEST(RecoveryCrash, NoFinalNameIsEverHalfWrittenWhereverTheRunIsKilled) {
    Installation installation;
    const BigStage stage;

    // How long the evidence pair takes to write, from its first temporary file to its JSON.
    stage.place(installation);
    std::chrono::microseconds write_time{0};
    {
        Child child([&](int) {
            ProgramRun run(installation);
            run.recover();
        });
        const fs::path first_part = installation.save / (stage.id + ".png.tavelmorn-part");
        const fs::path final_json = installation.save / (stage.id + ".json");
        std::error_code ec;
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(fs::symlink_status(first_part, ec)) &&
               std::chrono::steady_clock::now() < give_up) {
        }
        const auto started = std::chrono::steady_clock::now();
        while (!fs::exists(final_json, ec) && std::chrono::steady_clock::now() < give_up) {
        }
        write_time =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        ASSERT_EQ(child.wait_for_end(), 0);
    }
    // The pair of the run that was not interrupted is the reference for every other run.
    ASSERT_TRUE(testing::check_evidence_pair(installation.save, stage.id));
    ASSERT_EQ(read_bytes(installation.save / (stage.id + ".png")), stage.final_png);
    const std::string json = read_file(installation.save / (stage.id + ".json"));

    constexpr int k_kills = 12;
    for (int i = 0; i < k_kills; ++i) {
        const auto delay = write_time * i / (k_kills - 2);
        SCOPED_TRACE(fmt::format("killed {} us after the first temporary file", delay.count()));
        stage.place(installation);
        ASSERT_TRUE(kill_during_save(installation, stage, delay));
        expect_final_names_whole(installation.save, stage.id, stage.final_png, json);
        // A run killed between the two deletions of its stage pair leaves the stage PNG alone; its
        // capture is saved, so the next start removes it with the rest.
        ProgramRun next(installation);
        const std::string status = next.recover();
        EXPECT_TRUE(status == "Recovered 1 unfinished capture(s)" || status == "Ready") << status;
        EXPECT_EQ(list_names(installation.save), (Names{stage.id + ".json", stage.id + ".png"}));
        expect_final_names_whole(installation.save, stage.id, stage.final_png, json);
        EXPECT_EQ(list_names(installation.staging), Names{});
    }
}

}  // namespace
}  // namespace tavelmorn
