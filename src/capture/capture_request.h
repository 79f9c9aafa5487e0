#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "capture/capture_error.h"
#include "image/geometry.h"
#include "record/capture.h"
#include "record/capture_stamp.h"

namespace tavelmorn {

// Take the window or the monitor under the cursor live.
struct ModeRequest {
    CaptureMode mode = CaptureMode::Monitor;
};

// Crop the frozen image of one monitor; the stamp of the freeze stays the capture's stamp.
struct FrozenRequest {
    CaptureStamp stamp;
    Capture capture;
    PixelRect rect;
};

// Capture the monitor with that id live, with a new stamp, and crop it to the rectangle.
struct LiveRegionRequest {
    std::uint32_t monitor_id = 0;
    PixelRect rect;
};

// What a capture job is asked to do.
using CaptureRequest = std::variant<ModeRequest, FrozenRequest, LiveRegionRequest>;

// What the user is shown when a capture fails.
struct CaptureFailure {
    std::string message;

    const std::string& text() const { return message; }
    bool operator==(const CaptureFailure&) const = default;
};

// The failure whose message is the error's display text.
inline CaptureFailure capture_failure(const CaptureError& error) {
    return CaptureFailure{error.text()};
}

}  // namespace tavelmorn
