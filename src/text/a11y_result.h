#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tavelmorn {

// The monotonic time point by which a source reading must be done.
using ReadDeadline = std::chrono::steady_clock::time_point;

inline bool deadline_reached(ReadDeadline deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

// The result of the accessibility side of a source reading: five UTF-8 texts, empty meaning none.
struct A11yResult {
    // The collapsed on-screen text of the captured area.
    std::string text;
    // The area reason: empty, "timeout", "no_text_in_area", "no_source_window", "target_elevated",
    // "failed" (or "recovered_after_restart", set by the start-up recovery).
    std::string reason;
    // The address-bar value, trimmed.
    std::string url;
    // "address_bar" or "none".
    std::string url_source;
    // Empty, "not_browser", "address_bar_unreadable", "timeout", "target_elevated".
    std::string url_reason;

    bool operator==(const A11yResult&) const = default;
};

// The result of every outcome in which no accessibility answer exists.
inline A11yResult a11y_unavailable(std::string_view reason, std::string_view url_reason) {
    return A11yResult{.text = {},
                      .reason = std::string(reason),
                      .url = {},
                      .url_source = "none",
                      .url_reason = std::string(url_reason)};
}

// The captured area in screen coordinates (physical pixels), as the accessibility side compares it
// with window and element rectangles.
struct ScreenArea {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// The overlap of a rectangle with the area; 0 when they do not overlap. Boxes of zero or negative
// size never overlap anything.
inline double overlap_area(double x, double y, double width, double height, const ScreenArea& area) {
    const auto clamp0 = [](double v) { return v > 0.0 ? v : 0.0; };
    const auto min = [](double a, double b) { return a < b ? a : b; };
    const auto max = [](double a, double b) { return a > b ? a : b; };
    const double w = clamp0(min(x + width, area.x + area.width) - max(x, area.x));
    const double h = clamp0(min(y + height, area.y + area.height) - max(y, area.y));
    return w * h;
}

}  // namespace tavelmorn
