#pragma once

#include "settings/environment.h"
#include "platform/clipboard.h"
#include "platform/global_shortcuts.h"
#include "platform/screen_capture.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/tray.h"
#include "platform/updater.h"
#include "platform/wall_clock.h"
#include "platform/workers.h"

namespace tavelmorn {

// The outside world the program runs against: the Linux backend in the executable, the fakes in
// tests. Each object lives longer than the application built on it.
struct Platform {
    Shell& shell;
    System& system;
    TrayHost& tray_host;
    GlobalShortcuts& global_shortcuts;
    Clipboard& clipboard;
    ScreenCapture& screen_capture;
    Workers& workers;
    // Where the default settings look for the user's folders; tests give a session of their own so
    // that nothing touches the real user's Downloads folder.
    const Environment& environment = process_environment();
    // The self-update component; a desktop without one fails every update step with a text.
    Updater& updater = unavailable_updater();
    // The calendar time that the daily update check waits on; tests give a scripted one.
    WallClock& wall_clock = system_wall_clock();
};

}  // namespace tavelmorn
