/*
 * Answers screen queries from plain data that a test fills in: monitor and window lists, a cursor
 * and optional error texts. A caller lists handles and then asks about one handle at a time; each
 * handle is found by a linear search, and existence is checked before the scripted error and the
 * value. The overriding calls hold one mutex from start to end, while the add functions take no
 * lock, so scripting must not overlap with calls from another thread. Captures follow the same
 * path, then count themselves and return scripted pixels or a generated pattern.
 */
#include "fakes/fake_screen_capture.h"

#include <fmt/format.h>

namespace tavelmorn::fakes {

namespace {

ScreenCaptureError error(std::string text) {
    return ScreenCaptureError{std::move(text)};
}

// Handles are printed in hexadecimal with a prefix, so monitor handle 100 gives "monitor 0x64 does
// not exist".
ScreenCaptureError gone(std::string_view what, std::uint64_t handle) {
    return error(fmt::format("{} {:#x} does not exist", what, handle));
}

}  // namespace

// The handle is taken from the list size before the insertion, so the first monitor gets 100 and
// the second 101. The returned reference points into the vector: a later add_monitor may
// reallocate it, so finish scripting one monitor before adding the next.
FakeMonitor& FakeScreenCapture::add_monitor(std::uint32_t id, Bounds frame, float scale_factor) {
    FakeMonitor monitor;
    monitor.handle = 100 + monitors.size();
    monitor.id = id;
    monitor.frame = frame;
    monitor.scale_factor = scale_factor;
    return monitors.emplace_back(std::move(monitor));
}

// Add the monitors first, because the index is resolved to a handle here and not at query time.
// The returned reference may dangle after the next add_window.
FakeWindow& FakeScreenCapture::add_window(std::uint32_t pid, std::string app_name, std::string title,
                                          Bounds frame, std::size_t monitor_index) {
    FakeWindow window;
    window.handle = 0x1'0000'0000ULL + 1000 + windows.size();
    window.pid = pid;
    window.app_name = std::move(app_name);
    window.title = std::move(title);
    window.frame = frame;
    // An index past the end gives handle 0, which add_monitor never hands out, so a window on no
    // known monitor can be scripted this way.
    window.monitor = monitor_index < monitors.size() ? monitors[monitor_index].handle : 0;
    return windows.emplace_back(std::move(window));
}

int FakeScreenCapture::monitor_captures() const {
    std::lock_guard lock(m_mutex);
    return m_monitor_captures;
}

int FakeScreenCapture::window_captures() const {
    std::lock_guard lock(m_mutex);
    return m_window_captures;
}

// Uses no member state and takes no lock, so tests can call it to compute the pixels they expect
// from a capture.
RgbaImage FakeScreenCapture::generated_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    // Widening before the multiplication keeps the byte count from wrapping at 32 bits where
    // size_t is wider. A zero width or height gives an empty buffer.
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The casts keep the low eight bits, so values wrap at 256. With seed 100 the pixel at
            // (0, 0) is 100, 188, 100, 255, since 700 modulo 256 is 188.
            image.pixels[i++] = static_cast<std::uint8_t>(x + seed);
            image.pixels[i++] = static_cast<std::uint8_t>(y + seed * 7);
            image.pixels[i++] = static_cast<std::uint8_t>((x / 16 + y / 16) * 31 + seed);
            image.pixels[i++] = 255;
        }
    }
    return image;
}

// Does not lock: the callers already hold m_mutex, which is not recursive. The pointer is valid
// until the list changes.
const FakeWindow* FakeScreenCapture::find_window(WindowHandle handle) const {
    for (const auto& w : windows)
        if (w.handle == handle) return &w;
    return nullptr;
}

const FakeMonitor* FakeScreenCapture::find_monitor(MonitorHandle handle) const {
    for (const auto& m : monitors)
        if (m.handle == handle) return &m;
    return nullptr;
}

ScreenResult<std::vector<WindowHandle>> FakeScreenCapture::list_windows() {
    std::lock_guard lock(m_mutex);
    if (list_windows_error) return std::unexpected(error(*list_windows_error));
    std::vector<WindowHandle> handles;
    for (const auto& w : windows) handles.push_back(w.handle);
    return handles;
}

// One query of one window: the window must exist and its scripted error, if any, is returned.
#define TAVELMORN_WINDOW_QUERY(error_field, value_expr)                 \
    std::lock_guard lock(m_mutex);                                      \
    const FakeWindow* w = find_window(window);                          \
    if (w == nullptr) return std::unexpected(gone("window", window));   \
    if (w->error_field) return std::unexpected(error(*w->error_field)); \
    return value_expr

// In this and the following window queries an unknown handle wins over a scripted error. The value
// is copied into the result before the lock is released.
ScreenResult<bool> FakeScreenCapture::window_topmost(WindowHandle window) {
    TAVELMORN_WINDOW_QUERY(topmost_error, w->topmost);
}
ScreenResult<std::string> FakeScreenCapture::window_app_name(WindowHandle window) {
    TAVELMORN_WINDOW_QUERY(app_name_error, w->app_name);
}
ScreenResult<std::uint32_t> FakeScreenCapture::window_pid(WindowHandle window) {
    TAVELMORN_WINDOW_QUERY(pid_error, w->pid);
}
ScreenResult<std::string> FakeScreenCapture::window_title(WindowHandle window) {
    TAVELMORN_WINDOW_QUERY(title_error, w->title);
}
ScreenResult<Bounds> FakeScreenCapture::window_frame(WindowHandle window) {
    TAVELMORN_WINDOW_QUERY(frame_error, w->frame);
}
ScreenResult<bool> FakeScreenCapture::window_minimized(WindowHandle window) {
    TAVELMORN_WINDOW_QUERY(minimized_error, w->minimized);
}
ScreenResult<MonitorHandle> FakeScreenCapture::window_monitor(WindowHandle window) {
    TAVELMORN_WINDOW_QUERY(monitor_error, w->monitor);
}

ScreenResult<RgbaImage> FakeScreenCapture::capture_window(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const FakeWindow* w = find_window(window);
    if (w == nullptr) return std::unexpected(gone("window", window));
    if (w->capture_error) return std::unexpected(error(*w->capture_error));
    // Counted after both checks, so failed captures leave the counter unchanged.
    ++m_window_captures;
    if (!w->image.pixels.empty()) return w->image;
    // The seed is the low half of the handle, so the first added window uses 1000 and the second
    // 1001.
    return generated_image(w->frame.width, w->frame.height, static_cast<std::uint32_t>(window));
}

#undef TAVELMORN_WINDOW_QUERY

ScreenResult<std::vector<MonitorHandle>> FakeScreenCapture::list_monitors() {
    std::lock_guard lock(m_mutex);
    if (list_monitors_error) return std::unexpected(error(*list_monitors_error));
    std::vector<MonitorHandle> handles;
    for (const auto& m : monitors) handles.push_back(m.handle);
    return handles;
}

// The first match in list order wins when frames overlap.
ScreenResult<MonitorHandle> FakeScreenCapture::monitor_at(ScreenPoint point) {
    std::lock_guard lock(m_mutex);
    if (monitor_at_error) return std::unexpected(error(*monitor_at_error));
    for (const auto& m : monitors) {
        // The subtraction is done in 64 bits so that distant coordinates cannot overflow.
        const std::int64_t dx = std::int64_t{point.x} - m.frame.x;
        const std::int64_t dy = std::int64_t{point.y} - m.frame.y;
        // Left and top edges are inside, right and bottom edges outside. For a frame at x = -1920
        // with width 1920, x = -1 gives dx = 1919 and matches, while x = 0 gives 1920 and belongs
        // to a neighbour.
        if (dx >= 0 && dy >= 0 && dx < std::int64_t{m.frame.width} && dy < std::int64_t{m.frame.height})
            return m.handle;
    }
    return std::unexpected(error(fmt::format("no monitor at ({}, {})", point.x, point.y)));
}

#define TAVELMORN_MONITOR_QUERY(error_field, value_expr)                \
    std::lock_guard lock(m_mutex);                                      \
    const FakeMonitor* m = find_monitor(monitor);                       \
    if (m == nullptr) return std::unexpected(gone("monitor", monitor)); \
    if (m->error_field) return std::unexpected(error(*m->error_field)); \
    return value_expr

ScreenResult<std::uint32_t> FakeScreenCapture::monitor_id(MonitorHandle monitor) {
    TAVELMORN_MONITOR_QUERY(id_error, m->id);
}
ScreenResult<Bounds> FakeScreenCapture::monitor_frame(MonitorHandle monitor) {
    TAVELMORN_MONITOR_QUERY(frame_error, m->frame);
}
ScreenResult<float> FakeScreenCapture::monitor_scale_factor(MonitorHandle monitor) {
    TAVELMORN_MONITOR_QUERY(scale_error, m->scale_factor);
}

#undef TAVELMORN_MONITOR_QUERY

ScreenResult<RgbaImage> FakeScreenCapture::capture_monitor(MonitorHandle monitor) {
    std::lock_guard lock(m_mutex);
    const FakeMonitor* m = find_monitor(monitor);
    if (m == nullptr) return std::unexpected(gone("monitor", monitor));
    if (m->capture_error) return std::unexpected(error(*m->capture_error));
    ++m_monitor_captures;
    if (!m->image.pixels.empty()) return m->image;
    // Seeded with the monitor's id and not its handle, so two monitors with equal ids and sizes
    // show the same picture.
    return generated_image(m->frame.width, m->frame.height, m->id);
}

ScreenResult<ScreenPoint> FakeScreenCapture::cursor_position() {
    std::lock_guard lock(m_mutex);
    if (cursor_error) return std::unexpected(error(*cursor_error));
    return cursor;
}

}  // namespace tavelmorn::fakes
