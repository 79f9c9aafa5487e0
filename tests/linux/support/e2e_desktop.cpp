/*
 * Drives a desktop program from outside, as a user would, and reads back what it shows. E2eDesktop
 * adds monitors, a window manager and a tray to a DesktopSession; ProgramHome gives the program a
 * private home and settings; ProgramRun starts it there and finds its windows, tray icon and menu
 * by pid. Questions go to X11 over one shared connection, to AT-SPI for the accessibility tree and
 * to Tesseract for drawn text, while xdotool supplies input. The desktop must be up before the
 * first of these calls, since the connections bind to the environment they find. Results arrive
 * asynchronously, so most lookups poll through wait_until.
 */
#include "e2e_desktop.h"

#include <atspi/atspi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include "linux/x11_test_desktop.h"

namespace tavelmorn::testing {

namespace {

constexpr const char* k_identifier = "example.tavelmorn.screenshot";

// Gives the text as a quoted JSON string, with a backslash put before each quote and backslash:
// a\b comes out as "a\\b".
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// One connection to the display for the harness's own questions, opened at first use.
Display* harness_display() {
    // XOpenDisplay(nullptr) reads DISPLAY, so the session must have set it before the first call.
    // The static keeps the result for the life of the process, a null one included.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// Reads a single 32-bit number from a window property. Xlib hands format 32 data back as an array
// of unsigned long, 8 bytes each on a 64-bit system, hence the cast. A missing property, another
// type or another format gives no value.
std::optional<unsigned long> cardinal_property(Display* display, Window window, const char* name) {
    const Atom atom = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr) XFree(data);
    return value;
}

// The UTF-8 name of the window manager hints comes first; the older WM_NAME, read by XFetchName,
// is the fallback when that is absent or empty. The length is counted in 32-bit units, so 4096
// allows up to 16384 bytes.
std::string window_title(Display* display, Window window) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Copies the list so that Xlib's own array can be freed here. A window that is gone and one
// without children both give an empty list.
std::vector<Window> children_of(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
        out.assign(children, children + count);
        XFree(children);
    }
    return out;
}

// Windows vanish while the harness looks at them; those errors are expected and skipped.
int ignore_x_errors(Display*, XErrorEvent*) {
    // Xlib's default handler ends the process on an error. With this one in place the failed call
    // simply returns zero, which the callers test for.
    return 0;
}

// Searches the window tree from the given window down and appends the viewable windows whose
// _NET_WM_PID is the wanted pid. A match ends that branch, so windows nested inside a found one
// are not listed.
void collect_windows(Display* display, Window window, pid_t pid, bool parents_viewable, int depth,
                     std::vector<XWindowInfo>& out) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return;
    const bool viewable = parents_viewable && attributes.map_state == IsViewable;
    const std::optional<unsigned long> owner = cardinal_property(display, window, "_NET_WM_PID");
    if (viewable && owner && static_cast<pid_t>(*owner) == pid) {
        int x = 0;
        int y = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, which may be a window manager's
        // frame. Translating the window's own 0,0 to the root gives screen coordinates.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        out.push_back(XWindowInfo{.id = window,
                                  .title = window_title(display, window),
                                  .bounds = Bounds{x, y, static_cast<std::uint32_t>(attributes.width),
                                                   static_cast<std::uint32_t>(attributes.height)},
                                  .override_redirect = attributes.override_redirect != 0});
        return;
    }
    // Frames of the window manager hold the clients one or two levels down; deeper is content.
    if (depth >= 3) return;
    for (const Window c : children_of(display, window))
        collect_windows(display, c, pid, viewable, depth + 1, out);
}

// AT-SPI of the test process, started once: it binds to the session bus of the process's desktop.
void ensure_atspi() {
    static std::once_flag once;
    std::call_once(once, [] { atspi_init(); });
}

// Gives the screen rectangle of an accessible, or none when it has no component interface, the
// call fails or the size is empty. The interface and the rectangle are both owned here, so both
// are released on the way out.
std::optional<Bounds> extents_of(AtspiAccessible* accessible) {
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (component == nullptr) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (error != nullptr) g_error_free(error);
    if (rect == nullptr) return std::nullopt;
    std::optional<Bounds> bounds;
    if (rect->width > 0 && rect->height > 0)
        bounds = Bounds{rect->x, rect->y, static_cast<std::uint32_t>(rect->width),
                        static_cast<std::uint32_t>(rect->height)};
    g_boxed_free(ATSPI_TYPE_RECT, rect);
    return bounds;
}

// Takes over a string from GLib: it is copied, then freed with g_free, and null becomes an empty
// string.
std::string owned_text(gchar* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// Appends the accessible and then its descendants, parents before children. This order together
// with the depth is what lets the flat list be read as a tree, which wait_for_page_text depends
// on. The depth and size limits bound the walk when a tree is huge or changes while it is read.
void walk(AtspiAccessible* accessible, int depth, std::vector<A11yNode>& out) {
    if (depth > 40 || out.size() > 3000) return;
    GError* error = nullptr;
    A11yNode node;
    node.depth = depth;
    node.role = owned_text(atspi_accessible_get_role_name(accessible, &error));
    // An element that cannot even tell its role is left out together with everything below it.
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    node.name = owned_text(atspi_accessible_get_name(accessible, nullptr));
    if (AtspiText* text = atspi_accessible_get_text_iface(accessible); text != nullptr) {
        node.text = owned_text(atspi_text_get_text(text, 0, -1, nullptr));
        g_object_unref(text);
    }
    if (AtspiStateSet* states = atspi_accessible_get_state_set(accessible); states != nullptr) {
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) != 0;
        node.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) != 0;
        node.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) != 0;
        node.busy = atspi_state_set_contains(states, ATSPI_STATE_BUSY) != 0;
        g_object_unref(states);
    }
    node.extents = extents_of(accessible);
    // The node holds a reference of its own, released by the last copy. The callers drop theirs
    // right after the walk, yet a11y_activate and a11y_focus can still use the object later.
    node.object = std::shared_ptr<void>(g_object_ref(accessible), g_object_unref);
    out.push_back(std::move(node));
    const gint count = atspi_accessible_get_child_count(accessible, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, nullptr);
        if (child == nullptr) continue;
        walk(child, depth + 1, out);
        g_object_unref(child);
    }
}

bool is_menu_item(const A11yNode& node) {
    return node.role == "menu item" || node.role == "check menu item";
}

// The items of the shown tray menu, top to bottom; empty when no menu shows.
std::vector<A11yNode> shown_menu_items(const std::vector<A11yNode>& tree) {
    std::vector<A11yNode> items;
    for (const A11yNode& node : tree) {
        if (is_menu_item(node) && node.showing) items.push_back(node);
    }
    // A menu counts as shown once its Quit item has a place on the screen. Until then the answer
    // is empty, so that callers which poll do not act on a half-built menu.
    const bool complete = std::any_of(items.begin(), items.end(),
                                      [](const A11yNode& n) { return n.name == "Quit" && n.extents; });
    if (!complete) return {};
    return items;
}

}  // namespace

// --- desktop ---------------------------------------------------------------------------------

std::expected<std::unique_ptr<E2eDesktop>, std::string> E2eDesktop::start(const E2eDesktopOptions& options) {
    // The object exists from the start, so each early return below destroys it and ends the parts
    // that are already running.
    std::unique_ptr<E2eDesktop> desktop(new E2eDesktop);
    auto session = DesktopSession::start(DesktopOptions{.width = options.width, .height = options.height});
    if (!session) return std::unexpected(session.error());
    desktop->m_session = std::move(*session);

    // At least one monitor, which also keeps the division below from dividing by zero. The width
    // is split evenly: 1920 with two monitors gives 960 each, at x 0 and 960.
    const int count = std::max(1, options.monitors);
    const int width = options.width / count;
    for (int i = 0; i < count; ++i) {
        const Bounds bounds{i * width, 0, static_cast<std::uint32_t>(width),
                            static_cast<std::uint32_t>(options.height)};
        // Physical sizes for 96 dpi, so the program's scale factor stays 1.
        const std::string geometry = std::to_string(width) + "/" + std::to_string(width * 254 / 960) + "x" +
                                     std::to_string(options.height) + "/" +
                                     std::to_string(options.height * 254 / 960) + "+" +
                                     std::to_string(bounds.x) + "+0";
        // A single monitor needs no call, as it covers the whole screen. For two on 1920x1080 the
        // geometries are 960/254x1080/285+0+0 and 960/254x1080/285+960+0, in pixels/millimetres.
        // The first is tied to the output named "screen", the others to none.
        if (count > 1) {
            auto failed = run_ok(
                {"xrandr", "--setmonitor", "E2e" + std::to_string(i), geometry, i == 0 ? "screen" : "none"});
            if (failed) return std::unexpected("xrandr --setmonitor: " + *failed);
        }
        desktop->m_monitors.push_back(bounds);
    }

    auto wm = start_openbox();
    if (!wm) return std::unexpected("openbox: " + wm.error());
    desktop->m_window_manager.emplace(std::move(*wm));

    // The value goes into the display's resource database, where programs look it up when they
    // start, so it is merged before the tray and the tested program run. Zero leaves the database
    // as it is.
    if (options.xft_dpi > 0) {
        TempDir resources;
        write_file(resources / "resources", "Xft.dpi: " + std::to_string(options.xft_dpi) + "\n");
        if (auto failed = run_ok({"xrdb", "-nocpp", "-merge", (resources / "resources").string()}))
            return std::unexpected("xrdb: " + *failed);
    }

    auto tray = ChildProcess::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--monitor", "0"});
    if (!tray) return std::unexpected("trayer: " + tray.error());
    desktop->m_tray.emplace(std::move(*tray));
    Display* display = harness_display();
    if (display == nullptr) return std::unexpected(std::string("the harness cannot open the display"));
    // Whoever manages the tray of screen 0 owns this selection. Until trayer has taken it a
    // program finds no tray to dock its icon in, so start returns after that.
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    if (!wait_until([&] { return XGetSelectionOwner(display, selection) != 0; }, std::chrono::seconds(15)))
        return std::unexpected(std::string("trayer never took the system tray selection"));
    return desktop;
}

E2eDesktop::~E2eDesktop() {
    // Both are clients of the display. Members are destroyed after this body, so the session and
    // its X server are still there while these two end.
    m_tray.reset();
    m_window_manager.reset();
}

std::expected<E2eDesktop*, std::string> shared_e2e_desktop() {
    // The first call starts the desktop and later calls share it. A failure is kept as well, so
    // each later caller gets the same reason without a new attempt. The pointer handed out is not
    // the caller's to delete.
    static std::expected<std::unique_ptr<E2eDesktop>, std::string> desktop = E2eDesktop::start();
    if (!desktop) return std::unexpected(desktop.error());
    return desktop->get();
}

// --- home ------------------------------------------------------------------------------------

ProgramHome::ProgramHome(const ProgramSettings& settings) {
    // The directories come first because write_settings puts its file into config_dir().
    std::filesystem::create_directories(config_dir());
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(save_dir());
    write_settings(settings);
}

// This path and data_dir() must agree with XDG_CONFIG_HOME and XDG_DATA_HOME in environment();
// otherwise the program would look for its settings in a different place from where they are
// written.
std::filesystem::path ProgramHome::config_dir() const {
    return m_dir / ".config" / k_identifier;
}
std::filesystem::path ProgramHome::data_dir() const {
    return m_dir / ".local" / "share" / k_identifier;
}
std::filesystem::path ProgramHome::staging_dir() const {
    return data_dir() / "staging";
}
std::filesystem::path ProgramHome::save_dir() const {
    return m_dir / "Evidence";
}
std::filesystem::path ProgramHome::settings_path() const {
    return config_dir() / "settings.json";
}
std::filesystem::path ProgramHome::log_path() const {
    return m_dir / "program.log";
}

void ProgramHome::write_settings(const ProgramSettings& settings) const {
    // The daily update check stays off: the scenarios reach no network.
    write_file(settings_path(), "{\n  \"captured_by\": " + json_text(settings.captured_by) +
                                    ",\n  \"save_folder\": " + json_text(save_dir().string()) +
                                    ",\n  \"delay\": " + (settings.delay ? "true" : "false") +
                                    ",\n  \"daily_update_check\": false\n}");
}

// These entries replace the test's own values of the same name in ChildProcess::spawn, so the
// program works in this home and not in that of the user running the tests.
std::vector<std::string> ProgramHome::environment() const {
    // In sanitizer builds the program's exit code is what the scenarios check; the backends it
    // keeps to the end on purpose, and the desktop libraries' own caches, would turn every exit
    // into a leak report's code.
    return {"HOME=" + home().string(), "XDG_CONFIG_HOME=" + (m_dir / ".config").string(),
            "XDG_DATA_HOME=" + (m_dir / ".local" / "share").string(), "USERPROFILE=" + home().string(),
            "ASAN_OPTIONS=detect_leaks=0"};
}

// --- X11 -------------------------------------------------------------------------------------

std::vector<XWindowInfo> mapped_windows_of(pid_t pid) {
    Display* display = harness_display();
    std::vector<XWindowInfo> out;
    if (display == nullptr) return out;
    // The error handler belongs to the whole process and errors arrive late. This sync delivers
    // errors of earlier requests to the handler that was set for them; the one after the walk
    // makes sure its own errors arrive before the old handler returns.
    XSync(display, False);
    auto* previous = XSetErrorHandler(ignore_x_errors);
    collect_windows(display, DefaultRootWindow(display), pid, true, 0, out);
    XSync(display, False);
    XSetErrorHandler(previous);
    return out;
}

// Sends the message a window manager sends when its close button is pressed, so the program may
// react, ask or refuse. With an empty event mask it goes to the client that created the window.
// True means the message was sent, not that the window closed.
bool request_window_close(std::uint64_t window) {
    Display* display = harness_display();
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    return sent;
}

std::optional<Bounds> embedded_tray_icon(pid_t pid) {
    Display* display = harness_display();
    if (display == nullptr) return std::nullopt;
    auto* previous = XSetErrorHandler(ignore_x_errors);
    std::optional<Bounds> found;
    // The icon is embedded when its window hangs below trayer's panel rather than below the root.
    std::function<void(Window, bool, int)> visit = [&](Window window, bool in_tray, int depth) {
        // The first match ends the search in all branches, and the depth limit keeps it out of
        // deep content.
        if (found || depth > 6) return;
        XClassHint hint{};
        bool tray = in_tray;
        if (XGetClassHint(display, window, &hint) != 0) {
            // From the window of class trayer downwards everything counts as being in the tray;
            // the flag is passed on to the children.
            tray = tray || (hint.res_class != nullptr && std::string(hint.res_class) == "trayer");
            if (hint.res_name != nullptr) XFree(hint.res_name);
            if (hint.res_class != nullptr) XFree(hint.res_class);
        }
        const std::optional<unsigned long> owner = cardinal_property(display, window, "_NET_WM_PID");
        XWindowAttributes attributes{};
        // The test uses the flag of the parent, not the one just computed, so the panel itself
        // cannot match. A width of one pixel or less is not taken for an icon, which lets the
        // caller poll on until it has its real size.
        if (in_tray && owner && static_cast<pid_t>(*owner) == pid &&
            XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.width > 1) {
            int x = 0;
            int y = 0;
            Window child = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            found = Bounds{x, y, static_cast<std::uint32_t>(attributes.width),
                           static_cast<std::uint32_t>(attributes.height)};
            return;
        }
        for (const Window c : children_of(display, window)) visit(c, tray, depth + 1);
    };
    visit(DefaultRootWindow(display), false, 0);
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

// Copies a part of the screen as RGBA. The area must lie wholly on the screen, because XGetImage
// answers with an X error otherwise, and no ignoring handler is set here.
std::expected<RgbaImage, std::string> grab_screen(const Bounds& area) {
    Display* display = harness_display();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return std::unexpected(std::string("XGetImage failed"));
    RgbaImage out{.width = area.width, .height = area.height, .pixels = {}};
    out.pixels.resize(static_cast<std::size_t>(area.width) * area.height * 4);
    for (std::uint32_t y = 0; y < area.height; ++y) {
        for (std::uint32_t x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            // Four bytes per pixel, row after row: in an image 10 wide, the pixel at x 2, y 1
            // starts at byte (10 + 2) * 4 = 48.
            std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * area.width + x) * 4];
            // The shifts fit the 24-bit layout with red on top: 0x336699 gives 0x33, 0x66 and
            // 0x99. Another mask layout would need other shifts. X has no alpha here, so the pixel
            // is made opaque.
            p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
            p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
            p[2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
            p[3] = 255;
        }
    }
    XDestroyImage(image);
    return out;
}

std::expected<RgbaImage, std::string> grab_whole_screen() {
    Display* display = harness_display();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    // This is the size of the X screen, which spans all the monitors that E2eDesktop::start lays
    // out side by side.
    const Screen* screen = DefaultScreenOfDisplay(display);
    return grab_screen(
        Bounds{0, 0, static_cast<std::uint32_t>(screen->width), static_cast<std::uint32_t>(screen->height)});
}

// The area must lie inside the image, since the rows are copied without a bounds check. For an
// image 100 wide and an area at 10,5 the first row starts at byte (5 * 100 + 10) * 4 = 2040.
RgbaImage crop(const RgbaImage& image, const Bounds& area) {
    RgbaImage out{.width = area.width, .height = area.height, .pixels = {}};
    out.pixels.resize(static_cast<std::size_t>(area.width) * area.height * 4);
    for (std::uint32_t y = 0; y < area.height; ++y) {
        const std::size_t from = (static_cast<std::size_t>(area.y + y) * image.width + area.x) * 4;
        std::memcpy(&out.pixels[static_cast<std::size_t>(y) * area.width * 4], &image.pixels[from],
                    static_cast<std::size_t>(area.width) * 4);
    }
    return out;
}

std::size_t differing_pixels(const RgbaImage& a, const RgbaImage& b) {
    // Images of different sizes give the largest size_t, so a caller that tests for zero never
    // takes them for equal. The alpha byte is left out of the comparison below.
    if (a.width != b.width || a.height != b.height) return static_cast<std::size_t>(-1);
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
        if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
            a.pixels[i + 2] != b.pixels[i + 2])
            ++count;
    }
    return count;
}

// An image that cannot be encoded gives an empty vector, so callers that need the picture must
// check for that.
std::vector<std::uint8_t> png_of(const RgbaImage& image) {
    auto png = encode_png(image);
    return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

std::expected<std::string, std::string> recognise_text(const RgbaImage& image, int zoom) {
    // Grey, dark text on light ground, enlarged: what Tesseract reads best.
    const int z = std::max(1, zoom);
    RgbaImage grey{.width = image.width * z, .height = image.height * z, .pixels = {}};
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height * 4);
    double sum = 0;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        sum += (image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2]) / 3.0;
    // The mean brightness decides the polarity: below 128 the ground is taken as dark and the
    // values are inverted. With a mean of 40, light text of 230 becomes 25 on a ground of about
    // 215.
    const bool dark = image.pixels.empty() || sum / (image.pixels.size() / 4.0) < 128;
    for (std::uint32_t y = 0; y < grey.height; ++y) {
        for (std::uint32_t x = 0; x < grey.width; ++x) {
            // The division picks the nearest source pixel, so each one becomes a block of z by z.
            // With a zoom of 3, the columns 6, 7 and 8 all read source column 2.
            const std::uint8_t* p =
                &image.pixels[(static_cast<std::size_t>(y / z) * image.width + x / z) * 4];
            auto v = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
            if (dark) v = static_cast<std::uint8_t>(255 - v);
            std::uint8_t* q = &grey.pixels[(static_cast<std::size_t>(y) * grey.width + x) * 4];
            q[0] = q[1] = q[2] = v;
            q[3] = 255;
        }
    }
    TempDir dir;
    const std::vector<std::uint8_t> png = png_of(grey);
    write_file(dir / "text.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    // One thread: with OpenMP's default of one per core, recognisers of tests running side by side
    // spin against each other and a small image can take longer than any bound.
    auto result = run_program({"env", "OMP_THREAD_LIMIT=1", "tesseract", (dir / "text.png").string(),
                               "stdout", "--psm", "6", "-l", "eng"},
                              std::chrono::seconds(120));
    if (!result) return std::unexpected(result.error());
    // An exit code other than zero is an error even if there was output; an empty text with exit
    // code zero is a valid result.
    if (result->exit_code != 0)
        return std::unexpected("tesseract ended with " + std::to_string(result->exit_code));
    return result->output;
}

// Repeats grab and recognition until the caller's test accepts the text. When time runs out the
// result holds the last text or the last reason there was none, marked incomplete, so a failing
// test can show what was there.
ScreenText read_screen_text(const std::function<std::optional<Bounds>()>& area, int zoom,
                            const std::function<bool(const std::string&)>& complete,
                            std::chrono::milliseconds timeout) {
    ScreenText read{.complete = false, .text = "(nothing to read)"};
    wait_until(
        [&] {
            // The area is asked for in each round, because a window can move, grow or vanish
            // between two reads.
            const std::optional<Bounds> where = area();
            if (!where) {
                read.text = "(the area is gone)";
                return false;
            }
            auto pixels = grab_screen(*where);
            if (!pixels) {
                read.text = "(no pixels: " + pixels.error() + ")";
                return false;
            }
            auto text = recognise_text(*pixels, zoom);
            read.text = text ? *text : "(no text: " + text.error() + ")";
            read.complete = text && complete(*text);
            return read.complete;
        },
        timeout, std::chrono::milliseconds(200));
    return read;
}

// Waits until two grabs in a row are identical and returns the newer one. A caret that blinks or
// an animation inside the area can keep this from settling, so the area should leave them out.
std::expected<RgbaImage, std::string> settled_screen(const Bounds& area, std::chrono::milliseconds timeout) {
    auto last = grab_screen(area);
    if (!last) return last;
    const bool settled = wait_until(
        [&] {
            auto again = grab_screen(area);
            if (!again) return false;
            const bool same = differing_pixels(*again, *last) == 0;
            // The new picture replaces the old one even when they differ, so the next round
            // compares with the latest state and not with the first.
            last = std::move(again);
            return same;
        },
        timeout, std::chrono::milliseconds(200));
    if (!settled) return std::unexpected(std::string("the screen kept changing"));
    return last;
}

std::expected<std::unique_ptr<KeyGrab>, std::string> KeyGrab::grab(const std::string& keysym_name,
                                                                   unsigned int modifiers) {
    // The grab has a connection of its own, because its lifetime is that of the connection: the
    // server drops the grabs when it closes. On the shared connection they would stay until the
    // process ends.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::unexpected(std::string("no display"));
    std::unique_ptr<KeyGrab> grab(new KeyGrab);
    grab->m_display = display;
    const KeySym keysym = XStringToKeysym(keysym_name.c_str());
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return std::unexpected("no key code for " + keysym_name);
    // The same lock variants a shortcut program takes, so every state of the key is held here.
    for (const unsigned int locks :
         {0u, static_cast<unsigned int>(LockMask), static_cast<unsigned int>(Mod2Mask),
          static_cast<unsigned int>(LockMask | Mod2Mask)}) {
        XGrabKey(display, code, modifiers | locks, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
    }
    // The requests are only queued until now; after the sync the server has handled them, so the
    // key is held when the caller goes on to start a program.
    XSync(display, False);
    return grab;
}

KeyGrab::~KeyGrab() {
    // Closing the connection is what releases the key. On the error path in grab() this also
    // cleans up the half-made object.
    if (m_display != nullptr) XCloseDisplay(static_cast<Display*>(m_display));
}

// --- input -----------------------------------------------------------------------------------

std::expected<ChildProcess, std::string> start_accessible_chromium(const std::filesystem::path& profile,
                                                                   const std::filesystem::path& page,
                                                                   const std::vector<std::string>& switches) {
    std::vector<std::string> argv = {
        "chromium",       "--force-renderer-accessibility", "--user-data-dir=" + profile.string(),
        "--no-first-run", "--no-default-browser-check",     "--password-store=basic",
        "--disable-gpu",  "--disable-dev-shm-usage",        "--hide-scrollbars"};
    // The caller's switches follow the defaults, and the page goes last as the argument to open.
    argv.insert(argv.end(), switches.begin(), switches.end());
    // Chromium's sandbox refuses to run as root; an ordinary user keeps it.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("file://" + page.string());
    // Chromium starts helper processes, and a group of its own lets stop() end them with the
    // browser. The call returns as soon as the process is forked, so callers still have to wait
    // for the page to appear.
    return ChildProcess::spawn(
        argv, SpawnOptions{.extra_env = {"ACCESSIBILITY_ENABLED=1"}, .group = ProcessGroup::OwnGroup});
}

// Runs one xdotool command line to its end and reports whether it ended with zero within 20
// seconds. The events have been sent by then, but the target program may not have handled them, so
// callers wait for the effect.
bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_program(argv, std::chrono::seconds(20));
    return result && result->exit_code == 0;
}

bool press_keys(const std::string& combination) {
    // Modifiers that are down at this moment are lifted for the duration of the key press, so they
    // cannot change the combination.
    return xdotool({"key", "--clearmodifiers", combination});
}

bool move_pointer(int x, int y) {
    return xdotool({"mousemove", std::to_string(x), std::to_string(y)});
}

bool click_at(int x, int y, int button) {
    // All three steps go in a single xdotool run. The pause gives the window under the pointer
    // time to notice it before the button goes down.
    return xdotool(
        {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", std::to_string(button)});
}

// The pointer moves in eight steps, so the program sees motion with the button held and not one
// jump. Multiplying before dividing makes the last step land exactly on the target: from 100 to
// 150 it passes 106, 112, 118 and so on, and ends at 150.
bool drag(int from_x, int from_y, int to_x, int to_y) {
    std::vector<std::string> args{
        "mousemove", std::to_string(from_x), std::to_string(from_y), "sleep", "0.1", "mousedown", "1"};
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        args.insert(args.end(),
                    {"sleep", "0.03", "mousemove", std::to_string(from_x + (to_x - from_x) * i / steps),
                     std::to_string(from_y + (to_y - from_y) * i / steps)});
    }
    args.insert(args.end(), {"sleep", "0.1", "mouseup", "1"});
    return xdotool(args);
}

// Asks the clipboard owner for one target type, such as image/png. None means xclip failed or took
// longer than 10 seconds, as when the type is not on offer.
std::optional<std::string> clipboard_content(const std::string& type) {
    auto result =
        run_program({"xclip", "-selection", "clipboard", "-t", type, "-o"}, std::chrono::seconds(10));
    if (!result || result->exit_code != 0) return std::nullopt;
    return result->output;
}

// --- accessibility ---------------------------------------------------------------------------

std::vector<A11yNode> a11y_tree(pid_t pid) {
    ensure_atspi();
    std::vector<A11yNode> out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return out;
    // The children of the AT-SPI desktop are the applications on the bus. Those whose process id
    // matches are walked, each from depth 0. A program that has not registered yet gives an empty
    // list, so callers poll.
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) walk(app, 0, out);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return out;
}

std::string a11y_dump(const std::vector<A11yNode>& nodes) {
    std::ostringstream out;
    for (const A11yNode& node : nodes) {
        // Two spaces per level show the tree. The text is printed where it differs from the name,
        // cut to 120 bytes.
        out << std::string(static_cast<std::size_t>(node.depth) * 2, ' ') << "[" << node.role << "] '"
            << node.name << "'";
        if (!node.text.empty() && node.text != node.name) out << " text '" << node.text.substr(0, 120) << "'";
        if (node.extents)
            out << " at " << node.extents->x << "," << node.extents->y << " " << node.extents->width << "x"
                << node.extents->height;
        if (node.showing) out << " showing";
        out << "\n";
    }
    return out.str();
}

bool a11y_activate(const A11yNode& node) {
    auto* accessible = static_cast<AtspiAccessible*>(node.object.get());
    AtspiAction* action = atspi_accessible_get_action_iface(accessible);
    if (action == nullptr) return false;
    GError* error = nullptr;
    // Action 0 is the first one the element offers. The node may be older than the screen: if its
    // element is gone by now, the call fails and the answer is false.
    const bool done = atspi_action_do_action(action, 0, &error) != 0;
    if (error != nullptr) g_error_free(error);
    g_object_unref(action);
    return done;
}

bool a11y_focus(const A11yNode& node) {
    auto* accessible = static_cast<AtspiAccessible*>(node.object.get());
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (component == nullptr) return false;
    GError* error = nullptr;
    // True means the element accepted the request; whether it then has the focus shows in a fresh
    // a11y_tree, not in this node, whose flags are from the time of the walk.
    const bool done = atspi_component_grab_focus(component, &error) != 0;
    if (error != nullptr) g_error_free(error);
    g_object_unref(component);
    return done;
}

// --- the program -----------------------------------------------------------------------------

std::filesystem::path program_path() {
    return TAVELMORN_SCREENSHOT_PROGRAM;
}

std::filesystem::path e2e_output_dir() {
    const char* chosen = std::getenv("TAVELMORN_TEST_OUTPUT");
    // A variable that is set but empty counts as not set.
    return chosen != nullptr && chosen[0] != '\0' ? std::filesystem::path(chosen)
                                                  : std::filesystem::path(TAVELMORN_E2E_OUTPUT);
}

// Returns the path of the picture, or a sentence saying why there is none, so the result can go
// straight into a test's failure message.
std::string save_screenshot(const std::string& name) {
    auto screen = grab_whole_screen();
    if (!screen) return "no screenshot: " + screen.error();
    std::error_code error;
    std::filesystem::create_directories(e2e_output_dir(), error);
    const std::filesystem::path path = e2e_output_dir() / (name + ".png");
    const std::vector<std::uint8_t> png = png_of(*screen);
    write_file(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    return path.string();
}

std::expected<std::unique_ptr<ProgramRun>, std::string> ProgramRun::start(
    const ProgramHome& home, std::vector<std::string> argv, const std::vector<std::string>& environment) {
    if (argv.empty()) argv.push_back(program_path().string());
    // Opened for appending, so several runs in one home add to the same log. Standard output and
    // error share this one descriptor, which keeps their lines in the order written.
    const int log = ::open(home.log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return std::unexpected(std::string("cannot open the program's log"));
    // The caller's entries are added after those of the home. Both reach spawn as extra_env and so
    // take the place of the test's own values.
    std::vector<std::string> env = home.environment();
    env.insert(env.end(), environment.begin(), environment.end());
    auto child =
        ChildProcess::spawn(argv, SpawnOptions{.extra_env = env, .stdout_fd = log, .stderr_fd = log});
    ::close(log);
    if (!child) return std::unexpected(child.error());
    return std::unique_ptr<ProgramRun>(new ProgramRun(std::move(*child), home.log_path()));
}

ProgramRun::~ProgramRun() {
    // The program ends on SIGTERM like any process; the child's own stop sends it.
    m_child.stop();
}

std::string ProgramRun::log() const {
    // The file is read anew on each call, so the text grows while the program runs. A log that
    // cannot be opened gives an empty string.
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<Bounds> ProgramRun::wait_for_tray_icon(std::chrono::milliseconds timeout) {
    std::optional<Bounds> icon;
    // The wait also ends when the program has exited, since no icon can come any more; the result
    // is then empty well before the timeout.
    wait_until([&] { return (icon = embedded_tray_icon(m_pid)).has_value() || !running(); }, timeout,
               std::chrono::milliseconds(50));
    return icon;
}

std::vector<A11yNode> ProgramRun::open_tray_menu() {
    const std::optional<Bounds> icon = wait_for_tray_icon();
    if (!icon) return {};
    // The middle of the icon: at x 1800 with a width of 25 it is 1800 + 12 = 1812.
    const int x = icon->x + static_cast<int>(icon->width) / 2;
    const int y = icon->y + static_cast<int>(icon->height) / 2;
    std::vector<A11yNode> items;
    // A click that lands while the previous menu is still closing is lost; a second try covers it.
    for (int attempt = 0; attempt < 3 && items.empty(); ++attempt) {
        // Button 3 is the right one. Each try then waits up to 5 seconds for a complete menu, so
        // three tries can take over 15 seconds before the empty list is returned.
        if (!click_at(x, y, 3)) continue;
        wait_until([&] { return !(items = shown_menu_items(a11y_tree(m_pid))).empty(); },
                   std::chrono::seconds(5), std::chrono::milliseconds(100));
    }
    return items;
}

std::vector<std::string> ProgramRun::tray_menu_texts() {
    std::vector<std::string> texts;
    for (const A11yNode& item : open_tray_menu()) texts.push_back(item.name);
    if (!texts.empty()) {
        // The menu is closed again and the wait lets it disappear, so that the next click on the
        // icon does not meet a menu that is still closing.
        press_keys("Escape");
        wait_until([&] { return shown_menu_items(a11y_tree(m_pid)).empty(); }, std::chrono::seconds(5),
                   std::chrono::milliseconds(50));
    }
    return texts;
}

std::optional<std::string> ProgramRun::tray_status() {
    const std::vector<std::string> texts = tray_menu_texts();
    if (texts.empty()) return std::nullopt;
    // The status is the top item of the menu. Reading it opens and closes the real menu, so it
    // must not be called while a test needs a menu or popup to stay open.
    return texts.front();
}

// Opens the menu and clicks the first item with exactly this text. False means there was no such
// item or the click failed; in the first case the menu is left open.
bool ProgramRun::click_tray_item(const std::string& text) {
    for (const A11yNode& item : open_tray_menu()) {
        if (item.name != text || !item.extents) continue;
        const Bounds& e = *item.extents;
        return click_at(e.x + static_cast<int>(e.width) / 2, e.y + static_cast<int>(e.height) / 2);
    }
    return false;
}

std::optional<std::string> ProgramRun::wait_for_tray_status(const std::string& status,
                                                            std::chrono::milliseconds timeout) {
    std::optional<std::string> seen;
    // Each round opens the menu afresh. The last status seen is returned even when it is not the
    // wanted one, so the caller has to compare, and a failing test can show what was there
    // instead.
    wait_until([&] { return (seen = tray_status()) == status; }, timeout, std::chrono::milliseconds(200));
    return seen;
}

std::optional<std::string> ProgramRun::tray_tooltip_text(
    const std::function<bool(const std::string&)>& complete, std::chrono::milliseconds timeout) {
    const std::optional<Bounds> icon = wait_for_tray_icon();
    if (!icon) return std::nullopt;
    const int x = icon->x + static_cast<int>(icon->width) / 2;
    const int y = icon->y + static_cast<int>(icon->height) / 2;
    // The windows from before the hover are remembered, so that a popup which was already there is
    // not taken for the tip.
    std::set<std::uint64_t> before;
    for (const XWindowInfo& w : mapped_windows_of(m_pid)) before.insert(w.id);
    const auto shown_tip = [&]() -> std::optional<Bounds> {
        for (const XWindowInfo& w : mapped_windows_of(m_pid)) {
            // Tooltips bypass the window manager, which override_redirect shows. The height rules
            // out tiny helper windows of the same kind.
            if (w.override_redirect && !before.contains(w.id) && w.bounds.height > 10) return w.bounds;
        }
        return std::nullopt;
    };
    // GTK shows a tooltip after the pointer rests on the widget; a move from outside starts that.
    // A busy desktop may drop the first hover, so it is repeated until the tip is mapped.
    std::optional<Bounds> tip;
    wait_until(
        [&] {
            move_pointer(x - 200, y + 300);
            move_pointer(x, y);
            move_pointer(x + 1, y);
            // This inner wait is the pause between two hovers, which is why the outer one has an
            // interval of zero. The outer timeout is checked between hovers, so the last one may
            // run up to 5 seconds past it.
            return wait_until([&] { return (tip = shown_tip()).has_value(); }, std::chrono::seconds(5),
                              std::chrono::milliseconds(100));
        },
        timeout, std::chrono::milliseconds(0));
    if (!tip) return std::nullopt;
    // Mapped is not yet drawn (and it fades in): the text is read until it is whole.
    const ScreenText read = read_screen_text(shown_tip, 4, complete, timeout);
    // The pointer leaves the icon so that the tip closes and does not cover later screenshots or
    // clicks. The text is returned even if it never became complete.
    move_pointer(x - 200, y + 300);
    return read.text;
}

// Takes the first showing element, in tree order, that the caller's test accepts. The tree is read
// anew each round, and the copy returned keeps its object alive after that tree is gone.
std::optional<A11yNode> ProgramRun::wait_for_node(const std::function<bool(const A11yNode&)>& match,
                                                  std::chrono::milliseconds timeout) {
    std::optional<A11yNode> found;
    wait_until(
        [&] {
            for (const A11yNode& node : a11y_tree(m_pid)) {
                if (node.showing && match(node)) {
                    found = node;
                    return true;
                }
            }
            return false;
        },
        timeout, std::chrono::milliseconds(200));
    return found;
}

std::optional<A11yNode> ProgramRun::wait_for_page_text(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
    std::optional<A11yNode> found;
    wait_until(
        [&] {
            const std::vector<A11yNode> tree = a11y_tree(m_pid);
            for (std::size_t i = 0; i < tree.size(); ++i) {
                const A11yNode& page = tree[i];
                if (page.role != "document web" || page.busy || !page.showing) continue;
                // The elements of the page are the ones that follow it with a greater depth. For a
                // page at depth 5 followed by depths 6, 7, 6 and 5 the scan covers three nodes and
                // stops at the last, which is a sibling. Text in the browser's own bars is thus
                // not matched.
                for (std::size_t j = i + 1; j < tree.size() && tree[j].depth > page.depth; ++j) {
                    const A11yNode& node = tree[j];
                    if (node.showing && (node.name.find(text) != std::string::npos ||
                                         node.text.find(text) != std::string::npos)) {
                        found = node;
                        return true;
                    }
                }
            }
            return false;
        },
        timeout, std::chrono::milliseconds(200));
    return found;
}

// The title must match in full. An empty result can also mean the window is not mapped yet, so
// callers that expect one have to poll.
std::vector<XWindowInfo> ProgramRun::windows_titled(const std::string& title) {
    std::vector<XWindowInfo> out;
    for (XWindowInfo& w : mapped_windows_of(m_pid)) {
        if (w.title == title) out.push_back(std::move(w));
    }
    return out;
}

// --- files -----------------------------------------------------------------------------------

std::vector<std::string> evidence_ids(const std::filesystem::path& folder) {
    std::vector<std::string> ids;
    for (const std::string& name : list_names(folder)) {
        // An id of 36 characters plus ".png" makes 40. The picture counts once the .json file of
        // the same id lies beside it, so a pair that is half written is not reported.
        if (name.size() != 40 || !name.ends_with(".png")) continue;
        const std::string id = name.substr(0, 36);
        if (std::filesystem::exists(folder / (id + ".json"))) ids.push_back(id);
    }
    return ids;
}

bool wait_for_evidence(const std::filesystem::path& folder, std::size_t count,
                       std::chrono::milliseconds timeout) {
    // More than count also passes, so a test that wants an exact number has to compare
    // evidence_ids() itself afterwards.
    return wait_until([&] { return evidence_ids(folder).size() >= count; }, timeout,
                      std::chrono::milliseconds(20));
}

}  // namespace tavelmorn::testing
