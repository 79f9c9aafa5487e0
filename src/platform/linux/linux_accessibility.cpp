/*
 * Tells whether a process runs as root, and passes window listing and tree reading on to the X11
 * and helper functions. For another process the question goes from an existence check through
 * /proc to the parser: nullopt means no such process, CannotTell that its status gave no answer.
 */
#include "platform/linux/linux_accessibility.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "platform/linux/atspi_helper_client.h"

namespace tavelmorn::linux_backend {

Elevation elevation_from_proc_status(std::string_view status) {
    std::istringstream in{std::string(status)};
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        // With "Uid: 1000 0 0 0" real is 1000 and effective 0, which gives Elevated; real is read
        // only to reach the second number.
        unsigned long real = 0;
        unsigned long effective = 0;
        if (!(fields >> real >> effective)) return Elevation::CannotTell;
        return effective == 0 ? Elevation::Elevated : Elevation::NotElevated;
    }
    return Elevation::CannotTell;
}

Elevation LinuxAccessibility::this_process_elevation() {
    return ::geteuid() == 0 ? Elevation::Elevated : Elevation::NotElevated;
}

std::optional<Elevation> LinuxAccessibility::process_elevation(std::uint32_t pid) {
    // A process that does not exist cannot be opened for the question; one that exists but whose
    // status is hidden (another user's under hidepid, say) cannot be told.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    // Signal 0 sends nothing and only tests the target. EPERM also fails the call but proves that
    // the process exists, so ESRCH alone gives nullopt.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    if (!file) return Elevation::CannotTell;
    std::stringstream content;
    content << file.rdbuf();
    if (file.bad()) return Elevation::CannotTell;
    return elevation_from_proc_status(content.str());
}

std::vector<TopLevelWindow> LinuxAccessibility::top_level_windows() {
    return x11_top_level_windows();
}

std::expected<std::unique_ptr<A11yElement>, A11yError> LinuxAccessibility::window_element(
    const TopLevelWindow& window, std::chrono::steady_clock::time_point give_up_at) {
    // The X listing stores 0 when it could not read a window's pid.
    if (window.pid == 0) return std::unexpected(A11yError{"the window names no process"});
    return open_helper_window(m_helper_program, window, give_up_at);
}

}  // namespace tavelmorn::linux_backend
