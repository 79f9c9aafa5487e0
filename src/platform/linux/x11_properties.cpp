/*
 * Fetches window properties from the X server and turns them into text, pids, states and frame
 * sizes. Each fetch goes through read_property, which copies the reply out of Xlib's buffer;
 * read_items narrows that to 32-bit lists, read_text decodes 8-bit text, and the functions below
 * them pick out single values. An error, an absent value and a value stay distinct on the way up,
 * so callers test the expected before the optional inside it. Only the title and the iconic state
 * fold absence into a plain answer, an empty string and false. The atoms passed in must come from
 * the same display as the connection.
 */
#include "platform/linux/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <array>
#include <cstring>
#include <string_view>

#include "base/utf8.h"
#include "platform/linux/x11_resources.h"

namespace tavelmorn::linux_backend {
namespace {

// ICCCM's WM_STATE value of a minimised window.
constexpr unsigned long k_iconic_state = 3;

}  // namespace

X11Atoms X11Atoms::intern(Display* display) {
    // The position in this list is the only link between a name and its field below: a name
    // inserted in the middle shifts each later index, so the list, its size and the initialiser
    // must change together.
    std::array<const char*, 14> names{
        "_NET_SUPPORTING_WM_CHECK",
        "_NET_CLIENT_LIST_STACKING",
        "_NET_WM_PID",
        "_NET_WM_NAME",
        "UTF8_STRING",
        "_NET_WM_STATE",
        "_NET_WM_STATE_ABOVE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_FRAME_EXTENTS",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_DESKTOP",
        "_NET_WM_WINDOW_TYPE_DOCK",
        "WM_STATE",
        "COMPOUND_TEXT",
    };
    std::array<Atom, names.size()> atoms{};
    // One call resolves all the names together instead of asking for each in turn. False for
    // only_if_exists creates atoms the server does not know yet, so a name no client has used
    // still gets a usable atom rather than None.
    XInternAtoms(display, const_cast<char**>(names.data()), static_cast<int>(names.size()), False,
                 atoms.data());
    return X11Atoms{
        .net_supporting_wm_check = atoms[0],
        .net_client_list_stacking = atoms[1],
        .net_wm_pid = atoms[2],
        .net_wm_name = atoms[3],
        .utf8_string = atoms[4],
        .net_wm_state = atoms[5],
        .net_wm_state_above = atoms[6],
        .net_wm_state_hidden = atoms[7],
        .net_frame_extents = atoms[8],
        .net_wm_window_type = atoms[9],
        .net_wm_window_type_desktop = atoms[10],
        .net_wm_window_type_dock = atoms[11],
        .wm_state = atoms[12],
        .compound_text = atoms[13],
    };
}

std::expected<std::optional<X11Property>, X11Error> read_property(X11Connection& connection, Window window,
                                                                  Atom property, Atom type) {
    // Must exist before the request: the window may vanish at any time, and Xlib's default error
    // handler would end the process on the resulting BadWindow.
    X11ErrorTrap trap(connection);
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // 4 MiB of data at most: far more than any name, state or window list holds.
    const int status = XGetWindowProperty(connection.display(), window, property, 0, 1L << 20, False, type,
                                          &actual_type, &format, &count, &after, &data);
    // Takes ownership before the first return, so the buffer is freed on each path below.
    XOwned<unsigned char> owned(data);
    // Checked before the status because it carries the server's own error, while the status only
    // says that the call failed.
    if (const std::optional<X11Error> error = trap.error()) return std::unexpected(*error);
    if (status != Success) return std::unexpected(X11Error{.error_code = static_cast<std::uint8_t>(status)});
    if (actual_type == None || data == nullptr) return std::optional<X11Property>();
    // On a type mismatch Xlib reports the real type with zero items. Without this test a property
    // of the wrong type would pass for an empty one.
    if (type != AnyPropertyType && actual_type != type) return std::optional<X11Property>();

    X11Property value;
    value.type = actual_type;
    value.format = format;
    if (format == 8) {
        // For every format, count is in items, not bytes. A property that exists with no items
        // ends up as a value with empty vectors, which is not the same as an absent one.
        value.bytes.assign(data, data + count);
    } else if (format == 16) {
        // Format 16 also lands in items. Going through unsigned short prevents sign extension: a
        // stored 0xFFFF reads as -1 in a short and becomes 65535 here, not the largest unsigned
        // long.
        const auto* shorts = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < count; ++i)
            value.items.push_back(static_cast<unsigned short>(shorts[i]));
    } else if (format == 32) {
        // Xlib hands out 32-bit items as an array of longs, so where long has 8 bytes three items
        // fill 24 bytes. Stepping through the data in 4-byte units would misread it.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        value.items.assign(longs, longs + count);
    }
    return std::optional<X11Property>(std::move(value));
}

std::expected<std::optional<std::vector<unsigned long>>, X11Error> read_items(X11Connection& connection,
                                                                              Window window, Atom property,
                                                                              Atom type) {
    auto value = read_property(connection, window, property, type);
    if (!value) return std::unexpected(value.error());
    // Any other format counts as absent. The list returned may still be empty, so callers check
    // that before taking the first item.
    if (!*value || (*value)->format != 32) return std::optional<std::vector<unsigned long>>();
    return std::optional<std::vector<unsigned long>>(std::move((*value)->items));
}

std::expected<std::optional<std::string>, X11Error> read_text(X11Connection& connection,
                                                              const X11Atoms& atoms, Window window,
                                                              Atom property) {
    // Asks for any type because the type found decides the decoding below.
    auto value = read_property(connection, window, property, AnyPropertyType);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->format != 8) return std::optional<std::string>();
    const X11Property& p = **value;
    const std::string_view raw(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    if (p.type == XA_STRING) return std::optional<std::string>(latin1_to_utf8(raw));
    if (p.type == atoms.compound_text) {
        XTextProperty text{};
        // Borrows the bytes held by value, which outlives the conversion; the cast only satisfies
        // Xlib's non-const field.
        text.value = const_cast<unsigned char*>(p.bytes.data());
        text.encoding = p.type;
        text.format = 8;
        text.nitems = p.bytes.size();
        XStringList list;
        // A positive result counts characters that could not be converted and still comes with a
        // usable list, hence >= rather than ==. Negative results are failures and fall through to
        // reading the raw bytes as lossy UTF-8.
        if (Xutf8TextPropertyToTextList(connection.display(), &text, list.out(), list.count_out()) >=
            Success) {
            std::string joined;
            // A property may hold several strings; they are joined without a separator.
            for (int i = 0; i < list.count(); ++i) joined += list.at(i);
            return std::optional<std::string>(lossy_utf8(joined));
        }
    }
    return std::optional<std::string>(lossy_utf8(raw));
}

// Takes what stands between the first and second NUL: "xterm\0XTerm\0" gives "XTerm". If the
// second NUL is missing, find returns npos and the rest of the data is taken; without a first NUL
// there is no class part at all.
std::optional<std::string> wm_class_name(const X11Property& wm_class) {
    const std::string_view all(reinterpret_cast<const char*>(wm_class.bytes.data()), wm_class.bytes.size());
    const std::size_t end_of_instance = all.find('\0');
    if (end_of_instance == std::string_view::npos) return std::nullopt;
    std::string_view rest = all.substr(end_of_instance + 1);
    rest = rest.substr(0, rest.find('\0'));
    if (rest.empty()) return std::nullopt;
    return lossy_utf8(rest);
}

std::expected<std::optional<std::uint32_t>, X11Error> window_pid(X11Connection& connection,
                                                                 const X11Atoms& atoms, Window window) {
    auto pid = read_items(connection, window, atoms.net_wm_pid, XA_CARDINAL);
    if (!pid) return std::unexpected(pid.error());
    if (!*pid || (*pid)->empty()) return std::optional<std::uint32_t>();
    // Only the first item counts, and the cast keeps its low 32 bits.
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>((**pid)[0]));
}

std::expected<std::string, X11Error> window_title(X11Connection& connection, const X11Atoms& atoms,
                                                  Window window) {
    // Asking for UTF8_STRING makes a _NET_WM_NAME of another type count as absent, so WM_NAME is
    // tried. One that is present but empty is final and gives an empty title.
    auto net_name = read_property(connection, window, atoms.net_wm_name, atoms.utf8_string);
    if (!net_name) return std::unexpected(net_name.error());
    if (*net_name && (*net_name)->format == 8) {
        const X11Property& p = **net_name;
        return lossy_utf8(std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
    }
    auto name = read_text(connection, atoms, window, XA_WM_NAME);
    if (!name) return std::unexpected(name.error());
    return name->value_or(std::string());
}

std::expected<bool, X11Error> wm_state_iconic(X11Connection& connection, const X11Atoms& atoms,
                                              Window window) {
    // WM_STATE is both the property's name and its type, so the same atom is passed twice. The
    // state is the first item; a missing or empty property means not iconic.
    auto state = read_items(connection, window, atoms.wm_state, atoms.wm_state);
    if (!state) return std::unexpected(state.error());
    return *state && !(*state)->empty() && (**state)[0] == k_iconic_state;
}

std::expected<std::optional<FrameExtents>, X11Error> frame_extents(X11Connection& connection,
                                                                   const X11Atoms& atoms, Window window) {
    auto extents = read_items(connection, window, atoms.net_frame_extents, XA_CARDINAL);
    if (!extents) return std::unexpected(extents.error());
    // Guards the four index reads below; items past the fourth are ignored.
    if (!*extents || (*extents)->size() < 4) return std::optional<FrameExtents>();
    // left, right, top, bottom
    const std::vector<unsigned long>& e = **extents;
    return std::optional<FrameExtents>(FrameExtents{
        .left = static_cast<std::int64_t>(e[0]),
        .right = static_cast<std::int64_t>(e[1]),
        .top = static_cast<std::int64_t>(e[2]),
        .bottom = static_cast<std::int64_t>(e[3]),
    });
}

}  // namespace tavelmorn::linux_backend
