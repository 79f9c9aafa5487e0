#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/xrandr_monitors.h"

namespace tavelmorn::linux_backend {

// Where the pointer is on the root window, in physical desktop pixels.
struct PointerPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
std::expected<PointerPosition, std::string> cursor_position(X11Connection& connection);

// A connection of its own to the X server for the desktop questions the shell answers from any
// thread (cursor, monitors, scale). GDK's connection belongs to the main thread; this one is used
// under its own lock.
class XDesktop {
  public:
    // DISPLAY when the name is empty.
    static std::expected<std::unique_ptr<XDesktop>, std::string> open(const std::string& display_name = "");

    std::expected<PointerPosition, std::string> cursor_position();
    std::vector<XrandrMonitor> monitors();
    // The desktop's scale factor as read now (desktop_scale.h); X11 has one for all monitors.
    double scale_factor();

  private:
    explicit XDesktop(std::unique_ptr<X11Connection> connection) : m_connection(std::move(connection)) {}
    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_connection;
};

}  // namespace tavelmorn::linux_backend
