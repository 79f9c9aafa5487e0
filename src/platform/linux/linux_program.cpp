// The program on a Linux X11 desktop: the Linux backends, then the program's own start-up.
#include "platform/linux/linux_program.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/startup.h"
#include "platform/app_handle.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/linux_accessibility.h"
#include "platform/linux/linux_clipboard.h"
#include "platform/linux/linux_global_shortcuts.h"
#include "platform/linux/linux_memory.h"
#include "platform/linux/linux_ocr.h"
#include "platform/linux/linux_screen_capture.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/linux_shell_folders.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/linux_tray.h"
#include "platform/linux/linux_updater.h"
#include "platform/linux/posix_environment.h"
#include "platform/linux/posix_file_ops.h"
#include "platform/linux/posix_workers.h"
#include "platform/wall_clock.h"

namespace tavelmorn::linux_backend {
namespace {

// Exit code when the desktop cannot be reached at all (no display, no X extension).
constexpr int k_no_desktop = 1;
// Exit code when another copy of the program already runs for this user.
constexpr int k_already_running = 3;
// How long a start waits for a copy that is ending (an update hands over to its new program).
constexpr std::chrono::seconds k_instance_handover{3};

int no_desktop(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "tavelmorn-screenshot: %s: %s\n", what.c_str(), why.c_str());
    return k_no_desktop;
}

}  // namespace

int run_linux_program(const UpdaterBuildSettings& updater) {
    tune_heap_for_captures();
    // One copy per user: a second one would take the first one's captures in progress for
    // unfinished ones. Taken before anything is shown, and held until the process ends.
    static std::optional<InstanceLock> instance;
    if (auto data = xdg_data_dir(XdgEnvironment::current(), k_app_identifier)) {
        auto lock = InstanceLock::acquire(*data, k_instance_handover);
        if (lock) {
            instance.emplace(std::move(*lock));
        } else if (lock.error().held_elsewhere) {
            std::fprintf(stderr,
                         "tavelmorn-screenshot: Tavelmorn Screenshot is already running for this user (data "
                         "folder %s); this start ends.\n",
                         data->c_str());
            return k_already_running;
        } else {
            // Without a lock the program still runs: its own folders report their faults.
            std::fprintf(stderr, "tavelmorn-screenshot: the one-copy lock cannot be taken: %s\n",
                         lock.error().message.c_str());
        }
    }

    // The shell first: it initialises GTK on this thread, which is the main thread from then on, and
    // the tray and the clipboard need GTK.
    auto shell = LinuxShell::create();
    if (!shell) return no_desktop("the desktop", shell.error());
    auto screen = LinuxScreenCapture::create();
    if (!screen) return no_desktop("the screen", screen.error());
    auto shortcuts = LinuxGlobalShortcuts::create();
    if (!shortcuts) return no_desktop("global shortcuts", shortcuts.error());

    // The backends live until the process ends and are never torn down: when the loop ends, worker
    // threads of the program (a source reading, an update download) may still be using them.
    auto* system = new LinuxSystem();
    auto* clipboard = new LinuxClipboard();
    auto* tray = new LinuxTrayHost();
    auto* updater_component = new LinuxUpdater();
    Platform platform{.shell = *shell->release(),
                      .system = *system,
                      .tray_host = *tray,
                      .global_shortcuts = *shortcuts->release(),
                      .clipboard = *clipboard,
                      .screen_capture = *screen->release(),
                      .workers = posix_workers(),
                      .file_ops = posix_file_ops(),
                      .environment = process_environment(),
                      .updater = *updater_component,
                      .wall_clock = system_wall_clock(),
                      .accessibility = std::make_shared<LinuxAccessibility>("/proc/self/exe"),
                      .ocr = std::make_shared<LinuxOcrBackend>(),
                      .reader_workers = posix_workers()};
    auto* app = new AppHandle(platform);
    return run_main(*app, updater, CaptureConfig{.job = run_capture_job});
}

}  // namespace tavelmorn::linux_backend
