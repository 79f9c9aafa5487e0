/*
 * Reads the facts about top-level windows and picks the source of a capture from them. Handles
 * become records, and the first record that qualifies wins, so the answer relies on the list
 * running from front to back. Finding no window is a normal, empty result, distinct from a failed
 * listing.
 */
#include "capture/window_info.h"

namespace tavelmorn {

std::optional<WindowInfo> window_info(ScreenCapture& screen, WindowHandle window) {
    // The queries run in a fixed order, and only a missing process id or frame drops the window.
    WindowInfo info;
    const auto topmost = screen.window_topmost(window);
    info.topmost = topmost.value_or(false) ? 1U : 0U;
    info.app_name = screen.window_app_name(window).value_or(std::string());
    const auto pid = screen.window_pid(window);
    if (!pid) return std::nullopt;
    info.pid = *pid;
    if (auto title = screen.window_title(window)) info.title = std::move(*title);
    const auto frame = screen.window_frame(window);
    if (!frame) return std::nullopt;
    info.x = frame->x;
    info.y = frame->y;
    info.width = frame->width;
    info.height = frame->height;
    info.minimized = screen.window_minimized(window).value_or(false);
    // Handle 0x1'0000'0A2C gives id 0xA2C, so two handles that differ only in their high half
    // would share an id.
    info.id = static_cast<std::uint32_t>(window & 0xFFFF'FFFFULL);
    return info;
}

std::vector<WindowInfo> collect_window_infos(ScreenCapture& screen, std::span<const WindowHandle> windows) {
    std::vector<WindowInfo> infos;
    infos.reserve(windows.size());
    for (const WindowHandle window : windows) {
        if (auto info = window_info(screen, window)) infos.push_back(std::move(*info));
    }
    return infos;
}

// A window whose topmost or minimized state could not be read passes those two tests, since both
// fall back to false.
bool qualifies_as_source(const WindowInfo& info, std::uint32_t own_pid) {
    return info.pid != own_pid && info.topmost == 0 && !info.minimized;
}

std::expected<std::optional<WindowInfo>, std::string> frontmost_other_window(ScreenCapture& screen,
                                                                             const System& system) {
    auto windows = screen.list_windows();
    if (!windows) return std::unexpected(std::move(windows.error().message));
    const std::uint32_t own_pid = system.current_process_id();
    // All windows are queried before the first is tested. The loop owns the temporary vector, so
    // the winner can be moved out of it.
    for (auto& info : collect_window_infos(screen, *windows)) {
        if (qualifies_as_source(info, own_pid)) return std::optional<WindowInfo>(std::move(info));
    }
    return std::optional<WindowInfo>();
}

}  // namespace tavelmorn
