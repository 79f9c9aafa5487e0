#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "image/geometry.h"
#include "record/capture.h"
#include "record/capture_stamp.h"

namespace tavelmorn {

// Where the capture flow stands.
enum class CapturePhase : std::uint8_t {
    // Nothing runs; a capture may start.
    Idle = 0,
    // The monitors are being frozen or the overlay windows are up.
    SelectingRegion = 1,
    // The countdown window is open or its 3 s are running.
    Countdown = 2,
    // A capture job runs.
    Capturing = 3,
    // The preview window shows the result of the flow's last capture.
    Preview = 4,
    // An update installer is being started; captures are refused.
    UpdateInstalling = 5,
};

// A selected region kept while the countdown after it runs.
struct PendingRegion {
    // The monitor_id of the frozen capture the region was drawn on.
    std::uint32_t monitor_id = 0;
    // The region in that monitor image's pixels.
    PixelRect rect;

    bool operator==(const PendingRegion&) const = default;
};

// The capture flow's share of the application state. One exists per process, behind its own
// lock; it is only ever read and written on the main thread.
struct CaptureState {
    // The frozen monitor images of a region capture, in the layer's monitor order: the position
    // is the overlay number n of "overlay-<n>" and of the "shot" path "frozen-<n>".
    std::vector<Capture> frozen;
    // Taken when the monitors were frozen; it becomes the stamp of the region capture.
    std::optional<CaptureStamp> stamp;
    std::optional<PendingRegion> pending_region;
    // The number of the current attempt: +1 when a capture actually starts and on every end.
    std::uint64_t generation = 0;
    // The settings' delay flag, copied when the capture starts.
    bool delay = false;
    std::optional<CaptureMode> mode;
    CapturePhase phase = CapturePhase::Idle;
};

}  // namespace tavelmorn
