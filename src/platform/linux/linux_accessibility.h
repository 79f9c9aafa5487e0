#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"

namespace tavelmorn::linux_backend {

// The elevation a /proc/PID/status text states: raised when the effective uid (the second number of
// the "Uid:" line) is 0; cannot be told when the line is missing or unreadable.
Elevation elevation_from_proc_status(std::string_view status);

// The top-level X windows, frontmost first: the window manager's client list when one runs,
// otherwise the root window's children. Pid from _NET_WM_PID, title from _NET_WM_NAME or WM_NAME,
// rectangle in root coordinates with the window manager's frame around it. Empty without a display.
std::vector<TopLevelWindow> x11_top_level_windows();

// The accessibility facility over X11 and AT-SPI: windows are enumerated on the X server, and a
// window's tree is the AT-SPI frame of the application with the window's process id whose title
// and extents match the window. Elevation is an effective uid of 0.
//
// The trees are read by a helper process per reading (`helper_program` started with the helper
// argument), never in this process: a libatspi call waits for the source application on the
// connection that GTK's own accessibility bridge and main loop share, so an application that stops
// answering would stall the whole program. The helper is ended at the reading's give-up time,
// whatever it waits for then.
class LinuxAccessibility final : public Accessibility {
  public:
    explicit LinuxAccessibility(std::filesystem::path helper_program)
        : m_helper_program(std::move(helper_program)) {}

    Elevation this_process_elevation() override;
    std::optional<Elevation> process_elevation(std::uint32_t pid) override;
    std::vector<TopLevelWindow> top_level_windows() override;
    std::expected<std::unique_ptr<A11yElement>, A11yError> window_element(
        const TopLevelWindow& window, std::chrono::steady_clock::time_point give_up_at) override;

  private:
    std::filesystem::path m_helper_program;
};

}  // namespace tavelmorn::linux_backend
