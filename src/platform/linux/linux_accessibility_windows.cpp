// The X side of the accessibility backend: which top-level windows exist, whose they are, where they
// are and what they are called. XCB rather than Xlib: every request answers its own error, so a
// window that disappears mid-way costs one skipped answer and no process-wide error handler.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/linux_accessibility.h"
#include "base/utf8.h"

namespace tavelmorn::linux_backend {
namespace {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct ReplyDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;
template <class T>
using Reply = std::unique_ptr<T, ReplyDeleter>;

// ICCCM's WM_STATE value of a minimised window.
constexpr std::uint32_t k_iconic_state = 3;

class XDesktop {
  public:
    explicit XDesktop(xcb_connection_t* c) : m_c(c) {}

    xcb_atom_t atom(std::string_view name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // The property's items of `type`, none when it is missing or of another type.
    template <class Item>
    std::optional<std::vector<Item>> items(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        if (property == XCB_ATOM_NONE) return std::nullopt;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, property, type, 0, 1u << 20), nullptr));
        if (!reply || reply->type != type || reply->format != sizeof(Item) * 8) return std::nullopt;
        const auto* data = static_cast<const Item*>(xcb_get_property_value(reply.get()));
        const int length = xcb_get_property_value_length(reply.get()) / static_cast<int>(sizeof(Item));
        return std::vector<Item>(data, data + std::max(length, 0));
    }

    std::optional<std::string> text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        std::optional<std::vector<char>> bytes = items<char>(window, property, type);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }

    // An 8-bit property of whatever type it has, with that type; none when it is missing.
    std::optional<std::pair<xcb_atom_t, std::string>> any_text(xcb_window_t window, xcb_atom_t property) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20),
            nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const int length = xcb_get_property_value_length(reply.get());
        return std::pair{reply->type, std::string(data, data + std::max(length, 0))};
    }

    xcb_connection_t* connection() const { return m_c; }

  private:
    xcb_connection_t* m_c;
};

}  // namespace

std::vector<TopLevelWindow> x11_top_level_windows() {
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (!connection || xcb_connection_has_error(connection.get()) != 0) return {};
    xcb_connection_t* c = connection.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return {};
    const xcb_window_t root = screens.data->root;

    XDesktop x(c);
    const xcb_atom_t client_list = x.atom("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t wm_pid = x.atom("_NET_WM_PID");
    const xcb_atom_t net_wm_name = x.atom("_NET_WM_NAME");
    const xcb_atom_t utf8_string = x.atom("UTF8_STRING");
    const xcb_atom_t wm_state = x.atom("WM_STATE");
    const xcb_atom_t frame_extents = x.atom("_NET_FRAME_EXTENTS");

    // Both lists run bottom to top; the program wants the frontmost first.
    std::vector<xcb_window_t> windows;
    if (auto managed = x.items<std::uint32_t>(root, client_list, XCB_ATOM_WINDOW);
        managed && !managed->empty()) {
        windows.assign(managed->begin(), managed->end());
    } else {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree) return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::reverse(windows.begin(), windows.end());

    std::vector<TopLevelWindow> out;
    out.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        TopLevelWindow info;
        info.handle = window;
        if (auto pid = x.items<std::uint32_t>(window, wm_pid, XCB_ATOM_CARDINAL); pid && !pid->empty()) {
            info.pid = pid->front();
        }

        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes) continue;  // gone since the list was read
        bool iconic = false;
        if (auto state = x.items<std::uint32_t>(window, wm_state, wm_state); state && !state->empty()) {
            iconic = state->front() == k_iconic_state;
        }
        // A minimised window is unmapped here but still counts as shown, as it does on Windows.
        info.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE || iconic;

        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (geometry && origin) {
            ScreenRect rect{
                .x = origin->dst_x, .y = origin->dst_y, .width = geometry->width, .height = geometry->height};
            // The window manager's decorations belong to the window's rectangle, as on Windows.
            if (auto extents = x.items<std::uint32_t>(window, frame_extents, XCB_ATOM_CARDINAL);
                extents && extents->size() == 4) {
                const auto left = static_cast<std::int32_t>((*extents)[0]);
                const auto right = static_cast<std::int32_t>((*extents)[1]);
                const auto top = static_cast<std::int32_t>((*extents)[2]);
                const auto bottom = static_cast<std::int32_t>((*extents)[3]);
                rect.x -= left;
                rect.y -= top;
                rect.width += left + right;
                rect.height += top + bottom;
            }
            info.rect = rect;
        }

        if (auto title = x.text(window, net_wm_name, utf8_string)) {
            info.title = lossy_utf8(*title);
        } else if (auto legacy = x.any_text(window, XCB_ATOM_WM_NAME)) {
            // Read as the screen capture reads the source title, which the source window is matched
            // against: STRING is Latin-1, any other type (UTF8_STRING most of all) is taken as UTF-8.
            // Only a COMPOUND_TEXT title outside ASCII, which the capture converts through Xlib, can
            // still differ; the overlap rule then picks the window.
            info.title = legacy->first == XCB_ATOM_STRING ? latin1_to_utf8(legacy->second)
                                                          : lossy_utf8(legacy->second);
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace tavelmorn::linux_backend
