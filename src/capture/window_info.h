#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/system.h"

namespace tavelmorn {

// What is read of one top-level window when the source of a capture is chosen.
struct WindowInfo {
    // The layer's application name for the window's process; empty when unreadable.
    std::string app_name;
    // None when the title cannot be read.
    std::optional<std::string> title;
    // The frame in desktop physical pixels (the layer's integers, widened).
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    // The low 32 bits of the window handle.
    std::uint32_t id = 0;
    std::uint32_t pid = 0;
    // 1 when the window is always on top, else 0.
    std::uint32_t topmost = 0;
    // False when it cannot be read.
    bool minimized = false;

    bool operator==(const WindowInfo&) const = default;
};

// Reads one window; none when its process id or its frame cannot be read. The other queries
// fall back to "not topmost", an empty application name, no title and "not minimized".
std::optional<WindowInfo> window_info(ScreenCapture& screen, WindowHandle window);

// window_info of every window in list order, unreadable windows left out.
std::vector<WindowInfo> collect_window_infos(ScreenCapture& screen, std::span<const WindowHandle> windows);

// Whether a window may be the source of a capture: another process's window that is neither
// always on top nor minimized.
bool qualifies_as_source(const WindowInfo& info, std::uint32_t own_pid);

// The source-window rule: the frontmost window that qualifies, or none; the error is the
// layer's text when the window list cannot be read.
std::expected<std::optional<WindowInfo>, std::string> frontmost_other_window(ScreenCapture& screen,
                                                                             const System& system);

}  // namespace tavelmorn
