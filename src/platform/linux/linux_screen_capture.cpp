/*
 * Answers questions about X11 windows, monitors and the pointer, and grabs pixels, all over one X
 * connection. Each query or capture locks m_mutex and then works through Native, whose helpers
 * take no lock of their own, so they must be called with the mutex held. Window handles are X
 * window ids and monitors are looked up again in every call, so a window or monitor that has
 * vanished shows up as an error value. A window capture first tries the pixels the compositor
 * keeps for the window, and otherwise cuts the window's frame out of the root window.
 */
#include "platform/linux/linux_screen_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <optional>

#include "base/utf8.h"
#include "platform/linux/desktop_scale.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_properties.h"
#include "platform/linux/x11_resources.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/xrandr_monitors.h"

namespace tavelmorn::linux_backend {
namespace {

ScreenCaptureError error_of(std::string message) {
    return ScreenCaptureError{std::move(message)};
}

// Edges are summed in 64 bits because x plus width can pass the 32-bit range. Example: spans
// 0..100 and 60..160 across and 0..50 for both down give 40 * 50 = 2000.
std::int64_t overlap_area(const Bounds& a, const Bounds& b) {
    const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    // This has to come before the product: for rectangles apart on both axes, two negative spans
    // such as -10 and -10 would multiply to an area of 100.
    if (right <= left || bottom <= top) return 0;
    return (right - left) * (bottom - top);
}

// Squared distance between the two rectangles (0 when they touch or overlap).
std::int64_t gap_squared(const Bounds& a, const Bounds& b) {
    // Gap between two spans on one axis. Spans 0..100 and 130..200 give 30 in either order.
    auto axis = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) -> std::int64_t {
        if (a1 < b0) return b0 - a1;
        if (b1 < a0) return a0 - b1;
        return 0;
    };
    const std::int64_t dx = axis(a.x, std::int64_t{a.x} + a.width, b.x, std::int64_t{b.x} + b.width);
    const std::int64_t dy = axis(a.y, std::int64_t{a.y} + a.height, b.y, std::int64_t{b.y} + b.height);
    // The square root is left out because callers only compare gaps with each other: 30 across and
    // 40 down give 2500, which sorts just as 50 would.
    return dx * dx + dy * dy;
}

// Saturates instead of wrapping, so a coordinate past the range stays at the edge it crossed.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}
// A negative size becomes 0; a plain cast would turn -1 into 4294967295.
std::uint32_t clamp_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
}

// The file name of the process's executable, or its command name when the link cannot be read.
std::optional<std::string> executable_name(std::uint32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::array<char, 4096> buffer{};
    // readlink adds no terminating zero and cuts a long target silently. The returned length
    // therefore bounds the string, and a completely filled buffer counts as unreadable.
    const ssize_t length = ::readlink((base + "/exe").c_str(), buffer.data(), buffer.size());
    if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) {
        std::string path(buffer.data(), static_cast<std::size_t>(length));
        // A replaced executable reads as "/usr/bin/app (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) path.erase(path.size() - deleted.size());
        // "/usr/bin/app" has its last slash at index 8, which leaves "app". A path ending in a
        // slash leaves an empty name and falls through to the command name.
        const std::size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!name.empty()) return lossy_utf8(name);
    }
    // Other users' processes usually refuse the exe link but let comm be read. The kernel cuts
    // that name to 15 characters, so it is the second choice.
    std::ifstream comm(base + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) return lossy_utf8(name);
    return std::nullopt;
}

}  // namespace

// The X state behind the public class. The connection is declared before the grabber that is built
// on it, so it is also destroyed after it.
struct LinuxScreenCapture::Native {
    std::unique_ptr<X11Connection> connection;
    X11Atoms atoms;
    std::unique_ptr<X11ImageGrabber> grabber;
    // Says only that the server has the Composite extension. Whether a given window is redirected
    // is found out in composited_image.
    bool composite = false;

    Display* display() const { return connection->display(); }
    Window root() const { return DefaultRootWindow(connection->display()); }

    // Any X error on a window's query is reported as the window being gone, with the server's own
    // text kept in brackets.
    ScreenCaptureError gone(WindowHandle window, const X11Error& error) const {
        return error_of(fmt_window(window) + " is gone (" + connection->error_text(error) + ")");
    }
    // The longest text is 9 characters of prefix, 16 hex digits and the final zero, 26 in all, so
    // 32 bytes are enough. Handle 255 gives "window 0xff".
    static std::string fmt_window(WindowHandle window) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "window 0x%llx", static_cast<unsigned long long>(window));
        return text.data();
    }
    static Window xid(WindowHandle window) { return static_cast<Window>(window); }

    // The window manager's check window, when one runs and follows EWMH.
    bool window_manager_present() {
        auto check = read_items(*connection, root(), atoms.net_supporting_wm_check, XA_WINDOW);
        // Three separate cases end here: the query failed, it gave no value, or the value holds no
        // items. Reading element 0 below depends on all three being ruled out.
        if (!check || !*check || (*check)->empty()) return false;
        const Window child = (**check)[0];
        // A stale value from a manager that has ended points at a window that is gone or that does
        // not point back at itself.
        auto self = read_items(*connection, child, atoms.net_supporting_wm_check, XA_WINDOW);
        return self && *self && !(*self)->empty() && (**self)[0] == child;
    }

    // A window without the property yields an empty list, not an error, so callers can tell "no
    // states set" from a failed query.
    std::expected<std::vector<unsigned long>, X11Error> state_atoms(Window window) {
        auto state = read_items(*connection, window, atoms.net_wm_state, XA_ATOM);
        if (!state) return std::unexpected(state.error());
        return *state ? std::move(**state) : std::vector<unsigned long>();
    }

    std::expected<bool, X11Error> minimized(Window window) {
        auto state = state_atoms(window);
        if (!state) return std::unexpected(state.error());
        // The hidden state settles the question at once; only without it is the older WM_STATE
        // property asked.
        if (std::ranges::find(*state, atoms.net_wm_state_hidden) != state->end()) return true;
        return wm_state_iconic(*connection, atoms, window);
    }

    // Desktop backgrounds and panels belong to the desktop itself.
    bool desktop_part(Window window) {
        auto types = read_items(*connection, window, atoms.net_wm_window_type, XA_ATOM);
        // A failed query counts as an ordinary window, so list_windows keeps the window instead of
        // dropping it.
        if (!types || !*types) return false;
        // The property may name several types in order of preference; one match at any place is
        // enough.
        for (unsigned long type : **types) {
            if (type == atoms.net_wm_window_type_desktop || type == atoms.net_wm_window_type_dock)
                return true;
        }
        return false;
    }

    // The window's child of the root: its frame under a reparenting window manager, else itself.
    std::expected<Window, X11Error> top_level(Window window) {
        // Climbs one parent at a time. For a client inside a wrapper inside a frame, it goes
        // client, wrapper, frame, and stops there because the frame's parent is the root. A parent
        // of None means the start was the root itself.
        Window current = window;
        // The tree can change between two queries, so the climb is bounded; after 64 steps the
        // ancestor reached so far is the answer.
        for (int depth = 0; depth < 64; ++depth) {
            auto tree = query_tree(*connection, current);
            if (!tree) return std::unexpected(tree.error());
            if (tree->parent == tree->root || tree->parent == None) return current;
            current = tree->parent;
        }
        return current;
    }

    // Outer rectangle of a window in root coordinates, from the first source that applies: the
    // frame extents it publishes, the frame window it was reparented into, or its own border.
    std::expected<Bounds, X11Error> frame(Window window) {
        auto attrs = window_attributes(*connection, window);
        if (!attrs) return std::unexpected(attrs.error());
        // The attributes' x and y are relative to the parent, which under a reparenting manager is
        // not the root, so the position is asked for separately.
        auto origin = root_position(*connection, window, root());
        if (!origin) return std::unexpected(origin.error());
        const std::int64_t root_x = origin->x;
        const std::int64_t root_y = origin->y;

        auto extents = frame_extents(*connection, atoms, window);
        if (!extents) return std::unexpected(extents.error());
        // A client of 800x600 at (100, 130) with extents left 5, right 5, top 30 and bottom 5
        // gives a frame of 810x635 at (95, 100).
        if (const std::optional<FrameExtents>& e = *extents) {
            return Bounds{clamp_i32(root_x - e->left), clamp_i32(root_y - e->top),
                          clamp_u32(attrs->width + e->left + e->right),
                          clamp_u32(attrs->height + e->top + e->bottom)};
        }
        auto outer = top_level(window);
        if (!outer) return std::unexpected(outer.error());
        if (*outer != window) {
            auto frame_attrs = window_attributes(*connection, *outer);
            if (!frame_attrs) return std::unexpected(frame_attrs.error());
            // The frame's parent is the root, so its x and y are already root coordinates. In X
            // they mark the outer corner of the border, so only the size grows, by one border on
            // each side.
            const std::int64_t b = frame_attrs->border_width;
            return Bounds{frame_attrs->x, frame_attrs->y, clamp_u32(frame_attrs->width + 2 * b),
                          clamp_u32(frame_attrs->height + 2 * b)};
        }
        // Here the position is that of the window's inside corner, so the border comes off x and y
        // as well: position 10 with border 2 starts at 8.
        const std::int64_t b = attrs->border_width;
        return Bounds{clamp_i32(root_x - b), clamp_i32(root_y - b), clamp_u32(attrs->width + 2 * b),
                      clamp_u32(attrs->height + 2 * b)};
    }

    // Sorted left to right, then top to bottom. The stable sort keeps the server's order for
    // monitors at the same position, such as mirrored ones. window_monitor relies on this order
    // when it breaks ties.
    std::vector<XrandrMonitor> monitors() {
        std::vector<XrandrMonitor> list = xrandr_monitors(display());
        std::ranges::stable_sort(list, [](const XrandrMonitor& a, const XrandrMonitor& b) {
            if (a.bounds.x != b.bounds.x) return a.bounds.x < b.bounds.x;
            return a.bounds.y < b.bounds.y;
        });
        return list;
    }

    // Searches a fresh list, so a handle kept from before a monitor was unplugged ends in an
    // error, not in old bounds.
    ScreenResult<XrandrMonitor> monitor(MonitorHandle handle) {
        for (const XrandrMonitor& m : monitors()) {
            if (m.id == handle) return m;
        }
        return std::unexpected(error_of("the monitor is no longer connected"));
    }

    Bounds root_bounds() const {
        const int screen = DefaultScreen(display());
        return Bounds{0, 0, static_cast<std::uint32_t>(DisplayWidth(display(), screen)),
                      static_cast<std::uint32_t>(DisplayHeight(display(), screen))};
    }

    // The window's own pixels when a compositing manager keeps them off screen for it.
    std::optional<RgbaImage> composited_image(Window frame_window) {
        if (!composite) return std::nullopt;
        // Xlib's default handler would end the process on the error that a window without
        // redirection causes here.
        X11ErrorTrap trap(*connection);
        // The request is only queued and the id is made on this side, so a nonzero pixmap proves
        // nothing. The sync below waits for the server's verdict before the id is used.
        const Pixmap pixmap = XCompositeNameWindowPixmap(display(), frame_window);
        // BadMatch: the window is not redirected (no compositor), so it has no pixmap of its own.
        if (trap.sync_error()) {
            if (pixmap != None) {
                // The server may never have created this id, in which case freeing it raises an
                // error of its own; this trap takes that one.
                X11ErrorTrap free_trap(*connection);
                XFreePixmap(display(), pixmap);
                free_trap.sync_error();
            }
            return std::nullopt;
        }
        // From here the owner holds the pixmap, so the early returns below need no free of their
        // own.
        XPixmapOwner owner(display(), pixmap);
        Window root_return = None;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        X11ErrorTrap geometry_trap(*connection);
        // The size is taken from the pixmap because the window may have been resized since it was
        // named. The call waits for a reply, so an error has already arrived when it returns and
        // no extra sync is needed.
        const Status ok =
            XGetGeometry(display(), pixmap, &root_return, &x, &y, &width, &height, &border, &depth);
        if (geometry_trap.error() || ok == 0) return std::nullopt;
        // A failed grab is not reported as an error: the empty result sends capture_window to the
        // root window instead.
        auto image = grabber->grab_drawable(pixmap, width, height);
        if (!image) return std::nullopt;
        return std::move(*image);
    }
};

// Failing to connect is the only error returned. A server without Composite still gives a working
// object whose window captures come from the root window.
std::expected<std::unique_ptr<LinuxScreenCapture>, std::string> LinuxScreenCapture::create(
    const std::string& display_name) {
    auto connection = X11Connection::open(display_name);
    if (!connection) return std::unexpected(connection.error());
    auto native = std::make_unique<Native>();
    native->connection = std::move(*connection);
    native->atoms = X11Atoms::intern(native->display());
    // Built only after the connection has reached its final owner, since the grabber is handed a
    // reference to it.
    native->grabber = std::make_unique<X11ImageGrabber>(*native->connection);
    int event_base = 0;
    int error_base = 0;
    native->composite = XCompositeQueryExtension(native->display(), &event_base, &error_base) != 0;
    return std::unique_ptr<LinuxScreenCapture>(new LinuxScreenCapture(std::move(native)));
}

LinuxScreenCapture::LinuxScreenCapture(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

LinuxScreenCapture::~LinuxScreenCapture() {
    // The grabber detaches its segment through the connection, so it goes first.
    m_native->grabber.reset();
}

// Returns windows front to back. With a window manager the source is its stacking list; without
// one, or when that list cannot be read, it is the root's children. The two sources need different
// filters, which is what `listed` records.
ScreenResult<std::vector<WindowHandle>> LinuxScreenCapture::list_windows() {
    std::lock_guard lock(m_mutex);
    Native& n = *m_native;
    std::vector<Window> bottom_to_top;
    const bool managed = n.window_manager_present();
    bool listed = false;
    if (managed) {
        auto stacking = read_items(*n.connection, n.root(), n.atoms.net_client_list_stacking, XA_WINDOW);
        if (stacking && *stacking) {
            bottom_to_top.assign((*stacking)->begin(), (*stacking)->end());
            listed = true;
        }
    }
    if (!listed) {
        auto tree = query_tree(*n.connection, n.root());
        if (!tree) return std::unexpected(error_of("the X server did not list its windows"));
        bottom_to_top = std::move(tree->children);
    }

    std::vector<WindowHandle> front_to_back;
    // Both sources run from bottom to top, so walking backwards puts the frontmost window first.
    for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend(); ++it) {
        const Window window = *it;
        // A window that closes while the list is read fails its queries: it is simply left out.
        auto attrs = window_attributes(*n.connection, window);
        // InputOnly windows take events but have no pixels, so there is nothing to capture.
        if (!attrs || attrs->c_class != InputOutput) continue;
        if (listed) {
            if (attrs->map_state != IsViewable) {
                // Minimized windows stay in the list (the program itself skips them); windows on
                // another workspace are not on screen.
                auto hidden = n.minimized(window);
                // A failed query and a plain "no" both drop the window: it has either closed or is
                // unmapped for a reason other than being minimized.
                if (!hidden || !*hidden) continue;
            }
        } else if (attrs->map_state != IsViewable || attrs->override_redirect) {
            // The root's children also include menus and tooltips, which set override_redirect.
            // Without a client list, unmapped windows are dropped too, minimized or not.
            continue;
        }
        if (n.desktop_part(window)) continue;
        front_to_back.push_back(window);
    }
    return front_to_back;
}

// Reports the "keep above" state, not whether the window is at the front right now. A window with
// no states gives false.
ScreenResult<bool> LinuxScreenCapture::window_topmost(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    auto state = m_native->state_atoms(Native::xid(window));
    if (!state) return std::unexpected(m_native->gone(window, state.error()));
    return std::ranges::find(*state, m_native->atoms.net_wm_state_above) != state->end();
}

// Tries the window's class first and its process's executable second. A failed X query ends the
// search at once, while a missing or unusable value only moves on to the next source.
ScreenResult<std::string> LinuxScreenCapture::window_app_name(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    Native& n = *m_native;
    auto wm_class = read_property(*n.connection, Native::xid(window), XA_WM_CLASS, XA_STRING);
    if (!wm_class) return std::unexpected(n.gone(window, wm_class.error()));
    if (*wm_class) {
        if (std::optional<std::string> name = wm_class_name(**wm_class)) return *name;
    }
    // The qualification is needed: inside the class, plain window_pid would find the member
    // function, which would also lock m_mutex a second time.
    auto pid = linux_backend::window_pid(*n.connection, n.atoms, Native::xid(window));
    if (!pid) return std::unexpected(n.gone(window, pid.error()));
    if (*pid) {
        if (std::optional<std::string> name = executable_name(**pid)) return *name;
    }
    return std::unexpected(error_of(Native::fmt_window(window) + " names no application"));
}

ScreenResult<std::uint32_t> LinuxScreenCapture::window_pid(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    auto pid = linux_backend::window_pid(*m_native->connection, m_native->atoms, Native::xid(window));
    if (!pid) return std::unexpected(m_native->gone(window, pid.error()));
    // The window is still there but publishes no process id, so this error differs from the "is
    // gone" one above.
    if (!*pid) return std::unexpected(error_of(Native::fmt_window(window) + " names no process"));
    return **pid;
}

ScreenResult<std::string> LinuxScreenCapture::window_title(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    Native& n = *m_native;
    auto title = linux_backend::window_title(*n.connection, n.atoms, Native::xid(window));
    if (!title) return std::unexpected(n.gone(window, title.error()));
    return std::move(*title);
}

ScreenResult<Bounds> LinuxScreenCapture::window_frame(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    auto frame = m_native->frame(Native::xid(window));
    if (!frame) return std::unexpected(m_native->gone(window, frame.error()));
    return *frame;
}

ScreenResult<bool> LinuxScreenCapture::window_minimized(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    auto minimized = m_native->minimized(Native::xid(window));
    if (!minimized) return std::unexpected(m_native->gone(window, minimized.error()));
    return *minimized;
}

ScreenResult<MonitorHandle> LinuxScreenCapture::window_monitor(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    Native& n = *m_native;
    auto frame = n.frame(Native::xid(window));
    if (!frame) return std::unexpected(n.gone(window, frame.error()));
    const std::vector<XrandrMonitor> monitors = n.monitors();
    if (monitors.empty()) return std::unexpected(error_of("the X server reports no monitor"));
    // The monitor with the largest share of the window, else the nearest one.
    const XrandrMonitor* best = &monitors.front();
    // Starting at -1 lets the first monitor win even with no overlap. The strict comparison keeps
    // the earlier monitor in a tie. A window at x 1800, 400 wide, over two monitors 1920 wide has
    // 120 columns on the first and 280 on the second, so the second is chosen.
    std::int64_t best_area = -1;
    for (const XrandrMonitor& m : monitors) {
        const std::int64_t area = overlap_area(*frame, m.bounds);
        if (area > best_area) {
            best_area = area;
            best = &m;
        }
    }
    if (best_area == 0) {
        // Real gaps are never negative, so -1 marks that none has been measured yet.
        std::int64_t best_gap = -1;
        for (const XrandrMonitor& m : monitors) {
            const std::int64_t gap = gap_squared(*frame, m.bounds);
            if (best_gap < 0 || gap < best_gap) {
                best_gap = gap;
                best = &m;
            }
        }
    }
    return MonitorHandle{best->id};
}

// The frame is read before the compositor is tried, so a closed window ends with an error here and
// not with a capture of whatever the screen shows at its place.
ScreenResult<RgbaImage> LinuxScreenCapture::capture_window(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    Native& n = *m_native;
    auto frame = n.frame(Native::xid(window));
    if (!frame) return std::unexpected(n.gone(window, frame.error()));
    auto outer = n.top_level(Native::xid(window));
    if (!outer) return std::unexpected(n.gone(window, outer.error()));
    // The pixmap asked for is that of the outermost window, so a reparenting manager's decorations
    // are part of the image.
    if (std::optional<RgbaImage> own = n.composited_image(*outer)) return std::move(*own);

    // Without a compositor a window has no pixels of its own: what the screen shows in its frame.
    const Bounds screen = n.root_bounds();
    // Clips the frame to the root window, as a window may hang over its edge. A frame at x -50
    // with width 200 becomes 0..150, so the image is 150 wide and narrower than the reported
    // frame.
    const std::int64_t left = std::max<std::int64_t>(frame->x, 0);
    const std::int64_t top = std::max<std::int64_t>(frame->y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{frame->x} + frame->width, screen.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{frame->y} + frame->height, screen.height);
    if (right <= left || bottom <= top) {
        return std::unexpected(error_of(Native::fmt_window(window) + " is not on the screen"));
    }
    // The narrowing casts cannot lose anything: after clipping, all four edges lie between 0 and
    // the screen's size.
    const Bounds visible{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                         static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
    auto image = n.grabber->grab_root(visible);
    if (!image) return std::unexpected(error_of(image.error()));
    return std::move(*image);
}

// The handles come in the order of Native::monitors, left to right and then top to bottom.
ScreenResult<std::vector<MonitorHandle>> LinuxScreenCapture::list_monitors() {
    std::lock_guard lock(m_mutex);
    std::vector<MonitorHandle> handles;
    for (const XrandrMonitor& m : m_native->monitors()) handles.push_back(m.id);
    return handles;
}

ScreenResult<MonitorHandle> LinuxScreenCapture::monitor_at(ScreenPoint point) {
    std::lock_guard lock(m_mutex);
    std::optional<XrandrMonitor> m = linux_backend::monitor_at(m_native->monitors(), point.x, point.y);
    if (!m) {
        return std::unexpected(error_of("no monitor shows the point (" + std::to_string(point.x) + ", " +
                                        std::to_string(point.y) + ")"));
    }
    return MonitorHandle{m->id};
}

// The id equals the handle; the lookup is there to fail when that monitor is no longer connected.
ScreenResult<std::uint32_t> LinuxScreenCapture::monitor_id(MonitorHandle monitor) {
    std::lock_guard lock(m_mutex);
    auto m = m_native->monitor(monitor);
    if (!m) return std::unexpected(m.error());
    return m->id;
}

ScreenResult<Bounds> LinuxScreenCapture::monitor_frame(MonitorHandle monitor) {
    std::lock_guard lock(m_mutex);
    auto m = m_native->monitor(monitor);
    if (!m) return std::unexpected(m.error());
    return m->bounds;
}

ScreenResult<float> LinuxScreenCapture::monitor_scale_factor(MonitorHandle monitor) {
    std::lock_guard lock(m_mutex);
    // The monitor's own data is not used for the scale, but a handle to a disconnected monitor
    // must still give an error.
    auto m = m_native->monitor(monitor);
    if (!m) return std::unexpected(m.error());
    // X11 has one desktop scale for the whole screen.
    return static_cast<float>(read_desktop_scale(*m_native->connection).scale_factor);
}

ScreenResult<RgbaImage> LinuxScreenCapture::capture_monitor(MonitorHandle monitor) {
    std::lock_guard lock(m_mutex);
    Native& n = *m_native;
    auto m = n.monitor(monitor);
    if (!m) return std::unexpected(m.error());
    const Bounds screen = n.root_bounds();
    const Bounds& b = m->bounds;
    // Sums are taken in 64 bits so that they cannot wrap. On a screen 3840 wide, a monitor at x
    // 1920 with width 1920 ends exactly at 3840 and passes; one column more is refused.
    if (b.x < 0 || b.y < 0 || std::int64_t{b.x} + b.width > screen.width ||
        std::int64_t{b.y} + b.height > screen.height) {
        // Part of such a monitor has no pixels on the screen; an image padded out would show
        // something that was never there.
        return std::unexpected(error_of("the monitor " + m->name + " reaches past the X screen"));
    }
    auto image = n.grabber->grab_root(b);
    if (!image) return std::unexpected(error_of(image.error()));
    return std::move(*image);
}

ScreenResult<ScreenPoint> LinuxScreenCapture::cursor_position() {
    std::lock_guard lock(m_mutex);
    auto point = linux_backend::cursor_position(*m_native->connection);
    if (!point) return std::unexpected(error_of(std::move(point.error())));
    return ScreenPoint{point->x, point->y};
}

GrabPath LinuxScreenCapture::grab_path() {
    std::lock_guard lock(m_mutex);
    return m_native->grabber->path();
}

// Takes the lock so that the path cannot change in the middle of another thread's grab.
void LinuxScreenCapture::force_socket_grabs() {
    std::lock_guard lock(m_mutex);
    m_native->grabber->force_socket_path();
}

}  // namespace tavelmorn::linux_backend
