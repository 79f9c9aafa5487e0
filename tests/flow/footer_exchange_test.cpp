// The footer exchange played through the shell: the program's start-up, a hidden renderer window per
// exchange, the fake page calling the renderer commands through the IPC path as that window, and
// the evidence pair on disk.
#include "capture/footer_exchange.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <variant>

#include "app/state.h"
#include "base/os_error.h"
#include "fakes/fake_app.h"
#include "fakes/fake_renderer_page.h"
#include "image/png.h"
#include "record/capture_files.h"
#include "record/sha256.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeRendererPage;
using fakes::json_of;
using fakes::rejection_of;
using fakes::RendererAnswer;
using testing::list_names;
using testing::read_bytes;
using testing::read_file;

// For the page that never answers, so that the test does not sit out k_footer_reply_timeout.
constexpr auto k_short_wait = 20ms;

// One staged capture: its stage record, its text and its PNG without footer.
struct Staged {
    Meta meta;
    SourceText text;
    std::vector<std::uint8_t> png;
};

// render blocks its caller until the exchange is over. The fake page reacts to each renderer
// window by calling the commands as that window and takes its scripted answers in order, drawing
// when none is scripted. Tests that must act in the middle let the page hold its answer and run
// render on a second thread.
class FooterExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_dir / "config");
        fs::create_directories(m_save);
        fake.shell.set_config_dir(m_dir / "config");
        fake.shell.set_data_dir(m_dir / "data");
        // The real start-up: State, the IPC handler and the access table.
        fake.start(fakes::FakeApp::no_updater());
        fake.shell.drain();
        // Leaves the start-up out of the log, so log_index and logged speak of the exchanges
        // alone.
        fake.shell.clear_log();
    }

    // Stages a capture in a folder of the test's own, which no start-up scan looks at.
    Staged stage(std::uint32_t seed, std::string captured_by = "Bo") {
        Staged staged;
        staged.meta.id = fmt::format("0190f3c4-1a2b-7c3d-8e4f-1234567890{:02x}", seed);
        staged.meta.captured_at_utc = "2026-11-06T10:00:00.042Z";
        staged.meta.captured_by = std::move(captured_by);
        staged.meta.mode = "window";
        staged.meta.source = Source{"Browser", Process{4321, "chromium"}, "Case 12\r\nnotes", "frontmost"};
        staged.meta.monitor = Monitor{1, Bounds{0, 0, 1920, 1080}, 1.5};
        staged.meta.client = Client{"linux", "6.1.0", "Tavelmorn Screenshot", "0.2.0", "Europe/Berlin", -60};
        staged.text.url = "https://example.org/case/12";
        staged.text.url_source = "address_bar";
        staged.text.ocr = OcrResult{"Case 12", "tesseract", {"en-US"}, ""};
        staged.text.a11y_text = "Case 12";
        staged.png = encode_png(fakes::FakeScreenCapture::generated_image(24, 16, seed)).value();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // one.
        EXPECT_TRUE(
            stage_capture(m_staging, staged.meta, staged.png, linux_backend::posix_file_ops()).has_value());
        return staged;
    }

    std::expected<RenderedFooter, std::string> render(
        const Staged& staged, std::chrono::milliseconds wait = k_footer_reply_timeout) {
        return render_footer(fake.app, m_staging, m_save, staged.meta, staged.text, staged.png, wait);
    }

    // Matches by id, so captures staged side by side are counted apart: two names while a pair is
    // kept, none once it has become evidence.
    std::vector<std::string> stage_files(const Staged& staged) {
        std::vector<std::string> names;
        for (const auto& name : list_names(m_staging))
            if (name.starts_with(staged.meta.id)) names.push_back(name);
        return names;
    }

    bool job_parked() { return fake.app.state<State>().footer_job.lock()->has_value(); }

    bool logged(const std::string& line) {
        auto log = fake.shell.log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // A missing line gives the size of the log, beyond each real index, so EXPECT_LT fails when
    // the line expected first was not logged.
    std::size_t log_index(const std::string& line) {
        auto log = fake.shell.log();
        return static_cast<std::size_t>(std::find(log.begin(), log.end(), line) - log.begin());
    }

    // The paths below are built from this one, and page takes the shell of fake, so the order of
    // these members has to stay.
    testing::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
    fs::path m_save = m_dir / "save";
    fs::path m_staging = m_dir / "stage-area";
    fakes::FakeApp fake;
    FakeRendererPage page{fake.shell};
};

TEST_F(FooterExchangeTest, DrawnFooterBecomesTheEvidencePair) {
    const Staged staged = stage(1);
    auto result = render(staged);
    ASSERT_TRUE(result.has_value()) << result.error();

    // The page found its job through the IPC path: the options, the capture, and its answer taken.
    ASSERT_EQ(page.visits().size(), 1u);
    const auto visit = page.visits()[0];
    EXPECT_EQ(visit.window.label, "renderer-0");
    EXPECT_EQ(visit.window.url, "renderer.html");
    WindowOptions expected_window;
    expected_window.label = "renderer-0";
    expected_window.url = "renderer.html";
    expected_window.visible = false;
    // Compares the whole options value, so an option that the renderer window sets beyond these
    // three shows up here too.
    EXPECT_EQ(visit.window, expected_window);
    // The title's "\r\n" has become "\n", the time is passed as staged, and the scale is the
    // monitor's 1.5.
    EXPECT_EQ(json_of(visit.opts),
              R"({"capturedBy":"Bo","capturedAt":"2026-11-06T10:00:00.042Z","appName":"Browser",)"
              R"("windowTitle":"Case 12\nnotes","url":"https://example.org/case/12","scale":1.5,)"
              R"("highlightedAt":""})");
    ASSERT_TRUE(visit.input && std::holds_alternative<IpcRawReply>(*visit.input));
    // The page gets the staged PNG byte for byte, before any footer.
    EXPECT_EQ(std::get<IpcRawReply>(*visit.input).bytes, staged.png);
    EXPECT_EQ(json_of(visit.output), "null");

    // The three success values and the files they stand for.
    const auto footer_png = FakeRendererPage::draw_footer(staged.png);
    EXPECT_EQ(result->png, footer_png);
    EXPECT_EQ(result->options.window_title, "Case 12\nnotes");
    EXPECT_EQ(result->options.highlighted_at, "");
    EXPECT_EQ(list_names(m_save),
              (std::vector<std::string>{staged.meta.id + ".json", staged.meta.id + ".png"}));
    EXPECT_EQ(read_bytes(m_save / (staged.meta.id + ".png")), footer_png);
    EXPECT_EQ(read_file(m_save / (staged.meta.id + ".json")), record_to_json(result->record));
    // The hash covers the image with the footer, which is the one in the save folder, and not the
    // staged capture.
    EXPECT_EQ(result->record.png_sha256, sha256_hex(footer_png));
    EXPECT_EQ(result->record.url, "https://example.org/case/12");
    EXPECT_TRUE(stage_files(staged).empty());

    // The window went right after the answer and the job is gone with it.
    EXPECT_FALSE(fake.shell.has_window("renderer-0"));
    // Destroying the window before its answer was taken would cut the page off in the middle of
    // its call.
    EXPECT_LT(log_index("invoke renderer-0 render_output"), log_index("destroy renderer-0"));
    EXPECT_FALSE(job_parked());
    EXPECT_EQ(rejection_of(fake.shell.invoke("renderer-0", "render_opts")), "no footer job");
}

// The number is used up when an exchange begins, whatever comes of it: 0 fails in the page, 1
// draws, 2 cannot be built, 3 draws, and the counter ends at 4. A label is thus not used twice,
// and a late page cannot be taken for a newer one.
TEST_F(FooterExchangeTest, EveryExchangeTakesTheNextRendererNumberAlsoAfterAFailure) {
    page.then(RendererAnswer::Fail);
    page.then(RendererAnswer::Draw);
    // Three answers serve four exchanges, since the third never gets a window and so takes none.
    page.then(RendererAnswer::Draw);
    fake.shell.fail("build", "renderer-2", "no display");

    const Staged first = stage(1);
    EXPECT_EQ(render(first).error(), "Footer not drawn: canvas lost");
    const Staged second = stage(2);
    EXPECT_TRUE(render(second).has_value());
    // A window that could not be built still used up its number, and nothing was destroyed for it.
    const Staged third = stage(3);
    EXPECT_EQ(render(third).error(), "Footer renderer: no display");
    EXPECT_FALSE(logged("destroy renderer-2"));
    EXPECT_FALSE(job_parked());
    const Staged fourth = stage(4);
    EXPECT_TRUE(render(fourth).has_value());

    std::vector<std::string> labels;
    for (const auto& visit : page.visits()) labels.push_back(visit.window.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"renderer-0", "renderer-1", "renderer-3"}));
    EXPECT_EQ(fake.app.state<State>().next_renderer.load(), 4u);
    // The failed ones kept their stage pairs and wrote nothing final.
    EXPECT_EQ(stage_files(first).size(), 2u);
    EXPECT_EQ(stage_files(third).size(), 2u);
    EXPECT_FALSE(fs::exists(m_save / (first.meta.id + ".png")));
    EXPECT_FALSE(fs::exists(m_save / (third.meta.id + ".json")));
    EXPECT_TRUE(fs::exists(m_save / (fourth.meta.id + ".json")));
}

TEST_F(FooterExchangeTest, PageErrorBodiesBecomeFooterNotDrawn) {
    struct Case {
        std::string body;
        std::string text;
    };
    // A string under "error" is passed on as it is, even when empty. Anything else gives "unknown
    // error": no such key, a number, null, an object, an array in place of the object, or JSON
    // that breaks off.
    const Case cases[] = {
        {R"({"error":"x"})", "Footer not drawn: x"},
        {R"({"error":"canvas: \"out of memory\""})", "Footer not drawn: canvas: \"out of memory\""},
        {R"({"error":""})", "Footer not drawn: "},
        {R"({})", "Footer not drawn: unknown error"},
        {R"({"error":5})", "Footer not drawn: unknown error"},
        {R"({"error":null})", "Footer not drawn: unknown error"},
        {R"({"error":{"message":"x"}})", "Footer not drawn: unknown error"},
        {R"(["x"])", "Footer not drawn: unknown error"},
        {R"({"error":)", "Footer not drawn: unknown error"},
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        page.then(RendererAnswer::Fail, c.body);
        const Staged staged = stage(seed++);
        auto result = render(staged);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.text);
        // The page's call itself succeeds. The failure it reports is an answer to the exchange,
        // not an error of the command.
        EXPECT_EQ(json_of(page.visits().back().output), "null");
        EXPECT_EQ(stage_files(staged).size(), 2u);
        EXPECT_FALSE(job_parked());
    }
    EXPECT_TRUE(list_names(m_save).empty());
}

TEST_F(FooterExchangeTest, SilentPageTimesOutAndALateAnswerFindsNoJob) {
    page.then(RendererAnswer::Silent);
    const Staged staged = stage(1);
    // The wait ends with an error, and the same clean-up follows as after an answer: the window is
    // destroyed and the job taken away.
    EXPECT_EQ(render(staged, k_short_wait).error(), "Footer renderer did not answer");

    EXPECT_TRUE(logged("build_window renderer-0"));
    EXPECT_FALSE(fake.shell.has_window("renderer-0"));
    EXPECT_FALSE(job_parked());
    EXPECT_EQ(stage_files(staged).size(), 2u);
    EXPECT_TRUE(list_names(m_save).empty());

    // The page wakes up after its exchange ended: nothing of the job is left to serve it.
    EXPECT_EQ(rejection_of(fake.shell.invoke("renderer-0", "render_opts")), "no footer job");
    EXPECT_EQ(rejection_of(fake.shell.invoke("renderer-0", "render_input")), "no footer job");
    // Even a properly drawn footer is turned away now, so nothing reaches the save folder after
    // the caller was told of the failure.
    EXPECT_EQ(rejection_of(fake.shell.invoke("renderer-0", "render_output",
                                             IpcBody::raw(FakeRendererPage::draw_footer(staged.png)))),
              "no footer job");
    EXPECT_TRUE(list_names(m_save).empty());
}

// By the time the window is destroyed the answer is in hand, so a failure there does not change
// the result.
TEST_F(FooterExchangeTest, DestroyFailureIsNotReported) {
    fake.shell.fail("destroy", "renderer-0", "already gone");
    const Staged staged = stage(1);
    EXPECT_TRUE(render(staged).has_value());
    EXPECT_TRUE(logged("destroy renderer-0"));
}

TEST_F(FooterExchangeTest, SaveFolderGoneDuringTheExchangeKeepsTheStagePair) {
    page.then(RendererAnswer::Hold);
    const Staged staged = stage(1);
    std::expected<RenderedFooter, std::string> result;
    // render waits for the page, so it needs its own thread. wait_for_held returns once the page
    // holds its answer, which places the removal of the folder after the start of the exchange and
    // before its end.
    std::thread exchange([&] { result = render(staged); });
    ASSERT_EQ(page.wait_for_held(), "renderer-0");
    fs::remove_all(m_save);
    page.answer_held("renderer-0");
    // The result is written by the other thread and may be read only after this join.
    exchange.join();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Files not written: " + os_error_text(ENOENT));
    // The footer was drawn and answered; only the files failed.
    EXPECT_EQ(json_of(page.visits()[0].output), "null");
    // Both stage files stay when the final ones cannot be written, so the capture itself is not
    // lost.
    EXPECT_EQ(stage_files(staged),
              (std::vector<std::string>{staged.meta.id + ".stage.json", staged.meta.id + ".stage.png"}));
    // The writer does not create the missing save folder again.
    EXPECT_FALSE(fs::exists(m_save));
}

TEST_F(FooterExchangeTest, ForeignWindowIsRefusedAndLeavesTheJobAlone) {
    page.then(RendererAnswer::Hold);
    const Staged staged = stage(1);
    std::expected<RenderedFooter, std::string> result;
    std::thread exchange([&] { result = render(staged); });
    ASSERT_EQ(page.wait_for_held(), "renderer-0");

    // Near misses of the right label: the next number, a second zero, a trailing space, no number.
    // The label has to match as a whole text; comparing numbers or prefixes would let some of them
    // in.
    for (const std::string label : {"renderer-1", "renderer-00", "renderer-0 ", "renderer-"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(rejection_of(fake.shell.invoke(label, "render_opts")), "no footer job");
        EXPECT_EQ(rejection_of(fake.shell.invoke(label, "render_input")), "no footer job");
        // An error and a raw body are both tried, since either would end the exchange if it were
        // taken from the wrong window.
        EXPECT_EQ(rejection_of(fake.shell.invoke(label, "render_output", IpcBody::json(R"({"error":"x"})"))),
                  "no footer job");
        EXPECT_EQ(rejection_of(fake.shell.invoke(label, "render_output", IpcBody::raw({1, 2, 3}))),
                  "no footer job");
    }
    // Windows that are no renderer at all do not even reach the command.
    EXPECT_EQ(rejection_of(fake.shell.invoke("preview", "render_output", IpcBody::raw({1}))),
              "Command render_output not allowed by ACL");
    // The refused calls took nothing away: the job still waits for its own page.
    EXPECT_TRUE(job_parked());

    page.answer_held("renderer-0");
    exchange.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->png, FakeRendererPage::draw_footer(staged.png));
}

TEST_F(FooterExchangeTest, ClosedReplyChannelEndsTheWaitAtOnce) {
    page.then(RendererAnswer::Hold);
    const Staged staged = stage(1);
    std::expected<RenderedFooter, std::string> result;
    // The full wait: only the closed channel can end it early.
    std::thread exchange([&] { result = render(staged); });
    ASSERT_EQ(page.wait_for_held(), "renderer-0");
    // Drops the parked job, and with it the sending end of the reply channel, while the page still
    // holds its answer.
    fake.app.state<State>().footer_job.lock()->reset();
    exchange.join();
    // The same text as after a timeout; the caller cannot tell the two apart.
    EXPECT_EQ(result.error(), "Footer renderer did not answer");
    EXPECT_FALSE(fake.shell.has_window("renderer-0"));
    EXPECT_EQ(stage_files(staged).size(), 2u);
}

TEST_F(FooterExchangeTest, EmptyFooterBodyIsAnAnswer) {
    page.then(RendererAnswer::Hold);
    const Staged staged = stage(1);
    std::expected<RenderedFooter, std::string> result;
    std::thread exchange([&] { result = render(staged); });
    ASSERT_EQ(page.wait_for_held(), "renderer-0");
    // The test answers in the name of the held window. A raw body of zero bytes is still a raw
    // body, so it counts as a drawn footer and not as silence.
    EXPECT_EQ(json_of(fake.shell.invoke("renderer-0", "render_output", IpcBody::raw({}))), "null");
    exchange.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->png.empty());
    // The record is written as usual, with the SHA-256 of an empty input.
    EXPECT_EQ(result->record.png_sha256, sha256_hex(std::vector<std::uint8_t>{}));
}

TEST_F(FooterExchangeTest, TwoExchangesTakeTurnsAndEachPageSeesOnlyItsOwnJob) {
    page.then(RendererAnswer::Hold);
    page.then(RendererAnswer::Draw);
    const Staged first = stage(1, "First");
    const Staged second = stage(2, "Second");
    std::expected<RenderedFooter, std::string> first_result;
    std::expected<RenderedFooter, std::string> second_result;

    std::thread first_exchange([&] { first_result = render(first); });
    ASSERT_EQ(page.wait_for_held(), "renderer-0");
    std::thread second_exchange([&] { second_result = render(second); });
    // The second exchange waits for render_lock: while the first page has not answered, no second
    // renderer is built and the parked job stays the first one. A short pause gives a broken lock
    // the chance to show itself; a working one makes the test pass whatever the timing.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(page.visits().size(), 1u);
    EXPECT_FALSE(logged("build_window renderer-1"));
    EXPECT_EQ((*fake.app.state<State>().footer_job.lock())->label, "renderer-0");
    // The second exchange has no job of its own yet, so a page with its future label finds
    // nothing.
    EXPECT_EQ(rejection_of(fake.shell.invoke("renderer-1", "render_opts")), "no footer job");

    // Ends the first exchange, which lets the second one go on; its page draws at once, so both
    // joins return.
    page.answer_held("renderer-0");
    first_exchange.join();
    second_exchange.join();
    ASSERT_TRUE(first_result.has_value()) << first_result.error();
    ASSERT_TRUE(second_result.has_value()) << second_result.error();

    const auto visits = page.visits();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].window.label, "renderer-1");
    EXPECT_NE(json_of(visits[0].opts).find(R"("capturedBy":"First")"), std::string::npos);
    EXPECT_NE(json_of(visits[1].opts).find(R"("capturedBy":"Second")"), std::string::npos);
    EXPECT_EQ(std::get<IpcRawReply>(*visits[0].input).bytes, first.png);
    EXPECT_EQ(std::get<IpcRawReply>(*visits[1].input).bytes, second.png);
    // The turn covers the whole life of the window: the first one is destroyed before the second
    // is built.
    EXPECT_LT(log_index("destroy renderer-0"), log_index("build_window renderer-1"));
    EXPECT_EQ(read_bytes(m_save / (first.meta.id + ".png")), FakeRendererPage::draw_footer(first.png));
    EXPECT_EQ(read_bytes(m_save / (second.meta.id + ".png")), FakeRendererPage::draw_footer(second.png));
    EXPECT_FALSE(job_parked());
}

}  // namespace
}  // namespace tavelmorn
