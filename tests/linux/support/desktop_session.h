#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace tavelmorn::testing {

struct DesktopOptions {
    int width = 1920;
    int height = 1080;
};

// A desktop of the test's own: an Xvfb server on a free display number and a private D-Bus session
// bus, with DISPLAY and DBUS_SESSION_BUS_ADDRESS of this process pointing at them. The bus
// activates the accessibility bus (at-spi2-core) on first use, so AT-SPI clients and GTK windows
// started afterwards meet there. Everything it started ends with it.
//
// Start it before anything connects to a display or a bus (SetUpTestSuite is the place).
class DesktopSession {
  public:
    static std::expected<std::unique_ptr<DesktopSession>, std::string> start(
        const DesktopOptions& options = {});
    ~DesktopSession();

    const std::string& display() const { return m_display; }
    const std::string& bus_address() const { return m_bus_address; }

  private:
    DesktopSession() = default;

    std::optional<ChildProcess> m_xvfb;
    std::optional<ChildProcess> m_bus;
    std::string m_display;
    std::string m_bus_address;
};

// One desktop for the whole test program, started on first use and ended only at the process's
// exit, for suites whose GTK use outlives any fixture (GTK ends the process when its display goes
// away under it). Null, with the reason on stderr, when it did not start.
DesktopSession* process_desktop();

// Files under tests/linux/fixtures of the source tree.
std::filesystem::path linux_fixture(const std::string& name);
// The small GTK window the accessibility tests read.
std::filesystem::path a11y_test_window_program();
// Starts it with these arguments and waits until it says it is on screen.
std::expected<ChildProcess, std::string> start_a11y_test_window(const std::vector<std::string>& args = {});

}  // namespace tavelmorn::testing
