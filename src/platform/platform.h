#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/global_shortcuts.h"
#include "platform/ocr_engine.h"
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
    // What the evidence pairs, the stage files and settings.json are written and read with.
    FileOps& file_ops;
    // Where the default settings find the user's folders.
    const Environment& environment;
    // The self-update component: check, download, signature and installer start.
    Updater& updater;
    // The calendar time that the daily update check waits on.
    WallClock& wall_clock;
    // The readers of a capture's source text. They are shared with the reading's worker threads,
    // which may outlive the application when a platform call hangs.
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<OcrBackend> ocr;
    // The threads a source reading starts. They must run while the reading waits for them, so a
    // queue that a test's thread runs later does not do here.
    Workers& reader_workers;
};

}  // namespace tavelmorn
