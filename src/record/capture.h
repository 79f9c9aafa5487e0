#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/geometry.h"

namespace tavelmorn {

// How a capture was asked for; the record writes it as "region", "window" or "monitor".
enum class CaptureMode : std::uint8_t {
    Region = 0,
    Window = 1,
    Monitor = 2,
};

// One captured image with what the evidence record later states about where it came from.
struct Capture {
    // The image as PNG (RGBA, physical pixels).
    std::vector<std::uint8_t> png;
    // Application name of the source window's process; none when there is no source window.
    std::optional<std::string> app_name;
    // Executable file name of the source process; none without a source window or when unreadable.
    std::optional<std::string> exe_name;
    // Title of the source window; none without a source window or when unreadable.
    std::optional<std::string> window_title;
    // True when the capture has a source window; pid is 0 otherwise.
    bool has_process = false;
    std::uint32_t pid = 0;
    // The captured area in desktop physical pixels.
    Bounds bounds;
    // The rectangle of the monitor the image belongs to.
    Bounds monitor_bounds;
    // That monitor's scale factor: the capture layer's single-precision value widened.
    double scale_factor = 1.0;
    // That monitor's id in the capture layer.
    std::uint32_t monitor_id = 0;
    CaptureMode mode = CaptureMode::Region;
};

}  // namespace tavelmorn
