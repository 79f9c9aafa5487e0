#pragma once

#include <memory>
#include <utility>

#include "app/startup.h"
#include "config/app_config.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_capture_jobs.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_ocr_engine.h"
#include "fakes/fake_screen_capture.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_system.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_updater.h"
#include "fakes/fake_wall_clock.h"
#include "fakes/fake_workers.h"
#include "platform/app_handle.h"
#include "platform/linux/posix_file_ops.h"
#include "platform/linux/posix_workers.h"

namespace tavelmorn::fakes {

// A whole fake desktop and an application handle on it. Nothing is registered yet: a test either
// runs the real start-up (run_main) or registers what it needs itself.
struct FakeApp {
    FakeApp() = default;
    // A desktop whose source readers are shared with another one (a later start of the program).
    FakeApp(std::shared_ptr<FakeAccessibility> a11y, std::shared_ptr<FakeOcrBackend> ocr_backend)
        : accessibility(std::move(a11y)), ocr(std::move(ocr_backend)) {}

    FakeShell shell;
    FakeSystem system;
    FakeTrayHost tray;
    FakeGlobalShortcuts shortcuts;
    FakeClipboard clipboard;
    FakeScreenCapture screen;
    FakeWorkers workers;
    FakeUpdater updater;
    // Stopped unless a test scripts it: the daily update-check loop ends at its first sleep.
    FakeWallClock clock;
    // A Downloads folder that does not exist: a test that sets no save folder gets one that is
    // missing, and nothing of the real user's is ever touched.
    FakeEnvironment environment{"/nonexistent/home/Downloads"};
    // No windows, no elements and no OCR language unless a test scripts them.
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeOcrBackend> ocr = std::make_shared<FakeOcrBackend>();
    AppHandle app{platform(shell)};

    // This desktop's platform on the given shell: the fake one, or a real shell under test. The
    // tests' files are real ones in folders of their own; the source readings run on real threads,
    // since a reading waits for its workers.
    Platform platform(Shell& on_shell) {
        return Platform{.shell = on_shell,
                        .system = system,
                        .tray_host = tray,
                        .global_shortcuts = shortcuts,
                        .clipboard = clipboard,
                        .screen_capture = screen,
                        .workers = workers,
                        .file_ops = linux_backend::posix_file_ops(),
                        .environment = environment,
                        .updater = updater,
                        .wall_clock = clock,
                        .accessibility = accessibility,
                        .ocr = ocr,
                        .reader_workers = linux_backend::posix_workers()};
    }
    // The body of the capture job threads; a test scripts one through it.
    std::shared_ptr<FakeCaptureJobs> capture_jobs = std::make_shared<FakeCaptureJobs>();

    // The real start-up on this desktop; the fake loop returns at once after the setup hook
    // (-1 while no exit was accepted).
    int start(const UpdaterBuildSettings& updater = test_updater_settings()) {
        return run_main(app, updater, FakeCaptureJobs::config(capture_jobs));
    }

    // Runs the started worker threads and the queued main-thread tasks, and whatever those start
    // and queue in turn, until both are quiet.
    void settle() {
        while (workers.run_all() + shell.drain() > 0) {
        }
    }

    // Updater settings with one loopback endpoint and no key: enough for the updater to exist.
    static UpdaterBuildSettings test_updater_settings() { return {{"http://127.0.0.1:9/update"}, ""}; }
    static UpdaterBuildSettings no_updater() { return {{}, ""}; }
};

}  // namespace tavelmorn::fakes
