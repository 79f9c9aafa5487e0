// Monitor capture on X11 at 1920x1080 and 3840x2160: the kept MIT-SHM segment against XGetImage
// through the socket, the conversion to RGBA included. The benchmark starts its own Xvfb with a
// 3840x2160 screen and two monitors on it (a 1920x1080 one in the corner and the whole screen).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_screen_capture.h"

// Passed to each child, so a DISPLAY set with setenv reaches the programs started afterwards.
extern char** environ;

namespace {

using tavelmorn::MonitorHandle;
using tavelmorn::linux_backend::LinuxScreenCapture;

// Starts a program found through PATH and returns its pid, or -1. The argument pointers refer into
// argv's strings, which must stay alive for the call, and the list has to end with a null pointer.
pid_t spawn(const std::vector<std::string>& argv, int keep_fd = -1) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicating the descriptor onto itself keeps its number, which the child is given as text on
    // its command line.
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
    pid_t pid = -1;
    // The error comes back as the return value, and pid is meaningful only when that is 0.
    const int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// Waits for the program and succeeds only on a normal exit with status 0. The pid check comes
// first because waitpid with -1 would wait for any child, the running Xvfb included.
bool run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An Xvfb of the benchmark's own, ended with the process.
class Desktop {
  public:
    // The first call starts the server; later calls share it, and the destructor stops it at
    // normal process exit.
    static Desktop& get() {
        static Desktop desktop;
        return desktop;
    }
    ~Desktop() {
        // Without this check a pid of -1 would make kill signal every process the user may signal.
        if (m_xvfb > 0) {
            kill(m_xvfb, SIGTERM);
            waitpid(m_xvfb, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }

  private:
    Desktop() {
        int fds[2];
        if (pipe(fds) != 0) return;
        // With -displayfd the server picks a free display number and writes it, followed by a
        // newline, to the descriptor once it is ready.
        m_xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "3840x2160x24",
                        "-nolisten", "tcp", "-noreset"},
                       fds[1]);
        // The parent's copy of the write end has to go, or a server that dies early would not show
        // up as end of file and the loop below would sit out its timeout.
        close(fds[1]);
        std::string number;
        // The 15 seconds apply to each byte, not to the whole number. Reading "99" and a newline
        // leaves "99", which becomes display ":99"; a timeout or end of file before any digit
        // leaves it empty.
        pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
        char c = 0;
        while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) return;
        // Must come before xrandr runs and before a capture object is created, since X clients
        // find their server through DISPLAY.
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // The format is pixels/millimetres for width and height, then the offset. Both monitors
        // start at +0+0, so the small one lies over the corner of the large one.
        m_ok = run({"xrandr", "--setmonitor", "Large", "3840/1016x2160/571+0+0", "screen"}) &&
               run({"xrandr", "--setmonitor", "Small", "1920/508x1080/286+0+0", "none"});
    }
    pid_t m_xvfb = -1;
    bool m_ok = false;
};

void capture_monitor(benchmark::State& state, std::uint32_t width, bool socket) {
    if (!Desktop::get().ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto capture = LinuxScreenCapture::create();
    if (!capture) {
        state.SkipWithError(capture.error().c_str());
        return;
    }
    // Each run creates its own capture object, so this choice does not carry over to the
    // shared-memory runs.
    if (socket) (*capture)->force_socket_grabs();
    std::optional<MonitorHandle> monitor;
    const std::vector<MonitorHandle> monitors = (*capture)->list_monitors().value();
    // Monitors are told apart by width alone; one whose frame cannot be read is passed over.
    for (MonitorHandle m : monitors) {
        auto frame = (*capture)->monitor_frame(m);
        if (frame && frame->width == width) monitor = m;
    }
    if (!monitor) {
        state.SkipWithError("no monitor of that size");
        return;
    }
    for (auto _ : state) {
        auto image = (*capture)->capture_monitor(*monitor);
        if (!image) {
            state.SkipWithError(image.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
    // The height is derived as 16:9, so width 1920 counts 1920 * 1080 * 4 = 8294400 bytes an
    // iteration. A monitor of another shape would need its real height here.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * (width * 9 / 16) * 4);
}

void BM_CaptureMonitorShm_1920x1080(benchmark::State& state) {
    capture_monitor(state, 1920, false);
}
void BM_CaptureMonitorShm_3840x2160(benchmark::State& state) {
    capture_monitor(state, 3840, false);
}
void BM_CaptureMonitorSocket_1920x1080(benchmark::State& state) {
    capture_monitor(state, 1920, true);
}
void BM_CaptureMonitorSocket_3840x2160(benchmark::State& state) {
    capture_monitor(state, 3840, true);
}

// Whichever of these runs first also starts the server, but outside the timed loop.
BENCHMARK(BM_CaptureMonitorShm_1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureMonitorShm_3840x2160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureMonitorSocket_1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureMonitorSocket_3840x2160)->Unit(benchmark::kMillisecond);

}  // namespace
