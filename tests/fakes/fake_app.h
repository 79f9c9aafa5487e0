#pragma once

#include <memory>

#include "platform/app_handle.h"
#include "app/startup.h"
#include "config/app_config.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_screen_capture.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_system.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_updater.h"
#include "fakes/fake_wall_clock.h"
#include "fakes/fake_workers.h"

namespace tavelmorn::fakes {

// A whole fake desktop and an application handle on it. Nothing is registered yet: a test either
// runs the real start-up (run_main) or registers what it needs itself.
struct FakeApp {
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
    // A home folder that does not exist and no user-dirs file: a test that sets no save folder gets
    // one that is missing, and nothing of the real user's is ever touched.
    FakeEnvironment environment{FakeEnvironment::Variables{{"HOME", "/nonexistent/home"}}};
    AppHandle app{
        Platform{shell, system, tray, shortcuts, clipboard, screen, workers, environment, updater, clock}};

    // The real start-up on this desktop; the fake loop returns at once after the setup hook
    // (-1 while no exit was accepted).
    int start(const UpdaterBuildSettings& updater = test_updater_settings()) {
        return run_main(app, updater);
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
