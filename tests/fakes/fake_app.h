#pragma once

#include <memory>

#include "app/app_handle.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_screen_capture.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_system.h"
#include "fakes/fake_tray.h"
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
    AppHandle app{Platform{shell, system, tray, shortcuts, clipboard, screen, workers}};
};

}  // namespace tavelmorn::fakes
