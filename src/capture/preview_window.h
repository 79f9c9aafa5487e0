#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_request.h"
#include "capture/preview_entry.h"
#include "platform/app_handle.h"
#include "platform/shell.h"

namespace tavelmorn {

// The one window that shows the capture being saved and then its result.
inline constexpr const char* k_preview_label = "preview";
// Emitted to the preview window, with a null payload, whenever the shown capture's save state
// changes; the page then asks preview_state.
inline constexpr const char* k_preview_state_event = "preview-state";

// The scale as the shortest decimal that reads back to the same value, without exponent and
// without a trailing ".0": 1.0 gives "1", 1.5 gives "1.5".
std::string preview_scale_text(double scale);
// "id=<id>&scale=<scale>", form-urlencoded.
std::string preview_query(const std::string& id, double scale);

// Stores a pending entry for the capture (replacing whatever was there) and then opens the
// preview window on it. A window that cannot be built removes the entry again and reports
// "Error: preview: {}"; the capture goes on without a preview. Main thread.
void open_preview_window(AppHandle& app, const std::string& id, double scale, std::vector<std::uint8_t> png);

// The end of a capture job that wrote its pair: status line, and the saved capture stored in the
// entry that shows it (phase Preview) or dropped when no entry shows it (phase Idle). Main thread.
void capture_saved(AppHandle& app, SavedCapture saved);

// The end of a capture that failed: shown on a pending preview (phase Preview), or the capture
// ends through fail_capture when no preview waits for it. Main thread.
void capture_failed(AppHandle& app, const CaptureFailure& failure);

// The window-event handler of the preview window opened for capture `id`: its destroyed event
// drops the entry of that capture and turns Preview into Idle; an entry of another capture stays.
// Main thread.
void on_preview_window_event(AppHandle& app, const std::string& id, const WindowEvent& event);

}  // namespace tavelmorn
