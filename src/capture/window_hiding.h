#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_error.h"
#include "platform/app_handle.h"
#include "record/capture.h"
#include "record/capture_stamp.h"

namespace tavelmorn {

// How long the program's windows get to disappear from the screen before the pixels are taken.
inline constexpr std::chrono::milliseconds k_hide_settle_time{300};

// The program's windows as they were hidden for a capture.
struct HiddenWindows {
    std::vector<std::string> labels;
    bool settings_was_visible = false;
};

// Hides every web-view window of the program and excludes it from screen capture. Errors of the
// window operations are ignored: a window that cannot be hidden may appear in the capture.
HiddenWindows hide_own_windows(AppHandle& app);
// Lifts the exclusion of every hidden window and shows the settings window again when it was
// visible; every other window stays hidden until it is closed.
void restore_own_windows(AppHandle& app, const HiddenWindows& hidden);

// Runs a capture operation with the program's windows out of the picture, after the settle time;
// the stamp is taken right before the operation.
template <typename Operation>
auto with_own_windows_hidden(AppHandle& app, Operation&& operation)
    -> std::pair<CaptureStamp, decltype(operation())> {
    const HiddenWindows hidden = hide_own_windows(app);
    app.workers().sleep_for(k_hide_settle_time);
    CaptureStamp stamp = new_capture_id(app.system());
    auto result = operation();
    restore_own_windows(app, hidden);
    return {std::move(stamp), std::move(result)};
}

// Every monitor frozen for a region selection, with the stamp of the freeze.
struct FrozenMonitors {
    std::vector<Capture> captures;
    CaptureStamp stamp;
};

using FreezeResult = std::expected<FrozenMonitors, CaptureError>;

// Body of the region freeze thread: freezes every monitor with the program's windows hidden and
// posts the result with the generation it was started for.
void freeze_for_region(AppHandle& app, std::uint64_t generation);

}  // namespace tavelmorn
