#include "platform/linux/atspi_window_frame.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/linux/atspi_element.h"
#include "platform/linux/atspi_object.h"

namespace tavelmorn::linux_backend {
namespace {

// Connects this process to the accessibility bus once.
//
// libatspi's property cache stays on: it is kept up to date by the events it dispatches while it
// waits for each of its own calls, and turning it off (ATSPI_CACHE_NONE) makes that dispatch call
// back into the bus from inside itself and hang for good on a state change.
bool atspi_ready() {
    static const bool ready = on_atspi_context([] {
        auto lock = atspi_lock();
        const int rc = atspi_init();
        return rc == 0 || rc == 1;
    });
    return ready;
}

struct FrameMatch {
    GObjectRef<AtspiAccessible> frame;
    bool same_title = false;
    // Sum of the differences of the four edges; smaller is closer.
    std::int64_t distance = std::numeric_limits<std::int64_t>::max();
};

std::int64_t extents_distance(AtspiAccessible* frame, const std::optional<ScreenRect>& rect) {
    if (!rect) return std::numeric_limits<std::int64_t>::max() / 2;
    GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(frame));
    if (!component) return std::numeric_limits<std::int64_t>::max() / 2;
    GErrorSlot error;
    AtspiRectPtr extents(atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out()));
    if (error.failed() || !extents) return std::numeric_limits<std::int64_t>::max() / 2;
    return std::llabs(std::int64_t{extents->x} - rect->x) + std::llabs(std::int64_t{extents->y} - rect->y) +
           std::llabs(std::int64_t{extents->width} - rect->width) +
           std::llabs(std::int64_t{extents->height} - rect->height);
}

// Whether `candidate` fits the window better than `best`: an equal title first, then the closer
// extents; the first one met wins a tie.
bool better(const FrameMatch& candidate, const FrameMatch& best) {
    if (!best.frame) return true;
    if (candidate.same_title != best.same_title) return candidate.same_title;
    return candidate.distance < best.distance;
}

}  // namespace

std::expected<std::unique_ptr<A11yElement>, A11yError> open_atspi_window(const TopLevelWindow& window) {
    if (!atspi_ready()) return std::unexpected(A11yError{"the accessibility bus is not available"});
    if (window.pid == 0) return std::unexpected(A11yError{"the window names no process"});
    return on_atspi_context([&]() -> std::expected<std::unique_ptr<A11yElement>, A11yError> {
        auto lock = atspi_lock();
        GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) return std::unexpected(A11yError{"the accessibility desktop is not available"});

        GErrorSlot count_error;
        const gint apps = atspi_accessible_get_child_count(desktop.get(), count_error.out());
        if (count_error.failed())
            return std::unexpected(A11yError{"the accessibility desktop cannot be read"});
        FrameMatch best;
        bool app_found = false;
        for (gint i = 0; i < apps; ++i) {
            GErrorSlot app_error;
            GObjectRef<AtspiAccessible> app(
                atspi_accessible_get_child_at_index(desktop.get(), i, app_error.out()));
            if (app_error.failed() || !app) continue;
            GErrorSlot pid_error;
            const guint app_pid = atspi_accessible_get_process_id(app.get(), pid_error.out());
            if (pid_error.failed() || app_pid != window.pid) continue;
            app_found = true;
            // Whatever libatspi still holds of this application from an earlier capture is read anew.
            atspi_accessible_clear_cache(app.get());
            GErrorSlot frames_error;
            const gint frames = atspi_accessible_get_child_count(app.get(), frames_error.out());
            if (frames_error.failed()) continue;
            for (gint f = 0; f < frames; ++f) {
                GErrorSlot frame_error;
                FrameMatch candidate;
                candidate.frame = GObjectRef<AtspiAccessible>(
                    atspi_accessible_get_child_at_index(app.get(), f, frame_error.out()));
                if (frame_error.failed() || !candidate.frame) continue;
                GErrorSlot name_error;
                GCharPtr name(atspi_accessible_get_name(candidate.frame.get(), name_error.out()));
                candidate.same_title = !name_error.failed() && name && window.title == name.get();
                candidate.distance = extents_distance(candidate.frame.get(), window.rect);
                if (better(candidate, best)) best = std::move(candidate);
            }
        }
        if (!app_found)
            return std::unexpected(A11yError{"the window's process has no accessible application"});
        if (!best.frame)
            return std::unexpected(A11yError{"the window's application has no accessible window"});
        return std::make_unique<AtspiElement>(std::move(best.frame));
    });
}

}  // namespace tavelmorn::linux_backend
