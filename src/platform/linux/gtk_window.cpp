#include "platform/linux/gtk_window.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/linux/desktop_scale.h"
#include "platform/linux/webkit_ipc.h"

namespace tavelmorn::linux_backend {
namespace {

// The longest a window waits for its page before it shows anyway (a page on a starved machine).
constexpr guint k_show_bound_ms = 2000;

// Resolves once the document is loaded (its scripts have run and set their image sources, and the
// images have arrived) and every image of it is decoded, so that the first frame after mapping
// shows them. Runs in a world of its own: the page's scripts neither see it nor can change what it
// uses.
constexpr const char* k_page_ready_script = R"JS(
await new Promise((resolve) => {
  const decoded = () =>
    Promise.all(Array.from(document.images, (image) => image.decode().catch(() => {}))).then(resolve);
  if (document.readyState === "complete") decoded();
  else window.addEventListener("load", decoded, { once: true });
});
return true;
)JS";

constexpr const char* k_ready_world = "tavelmorn-shell";

// A window built without an inner size gets this one, in logical pixels.
constexpr double k_default_width = 800.0;
constexpr double k_default_height = 600.0;

bool page_exists(std::span<const EmbeddedPage> pages, std::string_view path) {
    return std::any_of(pages.begin(), pages.end(),
                       [&](const EmbeddedPage& page) { return page.path == path; });
}

void add_script(WebKitUserContentManager* manager, const std::string& source) {
    // Document start, top frame only: the page API exists before the page's own first script, and a
    // frame inside a page never gets it.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

GtkWebWindow::GtkWebWindow(std::string label, WebWindowSink& sink, std::span<const EmbeddedPage> pages)
    : m_label(std::move(label)), m_sink(sink), m_pages(pages) {}

ShellResult<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(const WindowOptions& options,
                                                                const WebWindowEnvironment& environment,
                                                                WebWindowSink& sink) {
    const std::string address = page_address(options.url);
    const std::optional<std::string> path = embedded_page_path(address);
    if (!path || !page_exists(environment.pages, *path))
        return std::unexpected(ShellError{fmt::format("no embedded page {}", options.url)});

    std::unique_ptr<GtkWebWindow> self(new GtkWebWindow(options.label, sink, environment.pages));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK owns the toplevel; this reference keeps the pointer valid until the object goes, also after
    // GTK destroyed the window.
    self->m_window = GPtr<GtkWidget>::ref(window);
    GtkWindow* gtk_window = GTK_WINDOW(window);

    GPtr<WebKitUserContentManager> content =
        GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const std::string& script : environment.page_scripts) add_script(content.get(), script);
    if (options.initialization_script) add_script(content.get(), *options.initialization_script);

    GPtr<WebKitSettings> settings = GPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // The pages are a few boxes and images. Composited, every frame of a full-screen overlay goes
    // through the GL compositor, which on a desktop without GPU is software GL: at 3840x2160 a
    // frame took about 200 ms there, painted directly about 70 ms.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* view = environment.related_view != nullptr
                          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                    environment.related_view, "user-content-manager",
                                                    content.get(), "settings", settings.get(), nullptr))
                          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment.context,
                                                    "user-content-manager", content.get(), "settings",
                                                    settings.get(), nullptr));
    self->m_view = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);

    const double scale = environment.scale_factor > 0.0 ? environment.scale_factor : 1.0;
    const int gdk_scale = std::max(1, gtk_widget_get_scale_factor(window));
    // CSS pixels are logical pixels: a page sees its window's physical size divided by the scale
    // factor, as the overlay's selection mapping expects. WebKit already draws by GDK's window scale
    // and GTK's text resolution; the zoom level makes up the difference (at Xft.dpi 192 with
    // GDK_SCALE=2 it halves what WebKit would do, at Xft.dpi alone it is 1).
    const double zoom =
        web_view_zoom(scale, gdk_scale, gdk_screen_get_resolution(gtk_widget_get_screen(window)));
    if (std::abs(zoom - 1.0) > 1e-9) webkit_web_view_set_zoom_level(self->m_view, zoom);

    gtk_window_set_title(gtk_window,
                         options.title ? options.title->c_str() : environment.default_title.c_str());
    if (environment.icon != nullptr) gtk_window_set_icon(gtk_window, environment.icon);
    if (options.decorations) gtk_window_set_decorated(gtk_window, *options.decorations ? TRUE : FALSE);
    if (options.always_on_top) gtk_window_set_keep_above(gtk_window, *options.always_on_top ? TRUE : FALSE);
    if (options.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(gtk_window, *options.skip_taskbar ? TRUE : FALSE);
        gtk_window_set_skip_pager_hint(gtk_window, *options.skip_taskbar ? TRUE : FALSE);
    }
    // X11 has no drop shadow of its own for undecorated windows (a compositor draws one or none), so
    // the shadow option has nothing to switch here.
    const bool resizable = options.resizable.value_or(true);
    gtk_window_set_resizable(gtk_window, resizable ? TRUE : FALSE);
    if (options.focused == false) {
        gtk_window_set_focus_on_map(gtk_window, FALSE);
        self->m_present_on_show = false;
    }
    if (options.focusable == false) {
        // WM_HINTS input = False: the window manager never makes it the active window, clicks included.
        gtk_window_set_accept_focus(gtk_window, FALSE);
        gtk_window_set_focus_on_map(gtk_window, FALSE);
        gtk_widget_set_can_focus(view, FALSE);
        self->m_present_on_show = false;
    }

    const LogicalSize inner = options.inner_size.value_or(LogicalSize{k_default_width, k_default_height});
    const double width_px = std::round(inner.width * scale);
    const double height_px = std::round(inner.height * scale);
    const int width = std::max(1, static_cast<int>(std::lround(width_px / gdk_scale)));
    const int height = std::max(1, static_cast<int>(std::lround(height_px / gdk_scale)));
    gtk_window_set_default_size(gtk_window, width, height);
    // A window that cannot be resized takes its content's size request as its size.
    if (!resizable) gtk_widget_set_size_request(view, width, height);
    self->m_gdk_scale = gdk_scale;

    if (options.position) {
        gtk_window_move(gtk_window, self->gtk_units(std::round(options.position->x * scale)),
                        self->gtk_units(std::round(options.position->y * scale)));
    }
    if (options.center && environment.centre_monitor) {
        const Bounds& m = *environment.centre_monitor;
        const double x = m.x + (static_cast<double>(m.width) - width_px) / 2.0;
        const double y = m.y + (static_cast<double>(m.height) - height_px) / 2.0;
        gtk_window_move(gtk_window, self->gtk_units(std::floor(x)), self->gtk_units(std::floor(y)));
    }

    self->connect_signals();
    gtk_widget_show(view);
    webkit_web_view_load_uri(self->m_view, address.c_str());
    if (options.visible.value_or(true)) self->show();
    return self;
}

GtkWebWindow::~GtkWebWindow() {
    end_show_wait();
    if (!m_window) return;
    g_signal_handlers_disconnect_by_data(m_window.get(), this);
    if (m_view != nullptr && !m_destroyed) g_signal_handlers_disconnect_by_data(m_view, this);
    if (!m_destroyed) {
        m_destroyed = true;
        gtk_widget_destroy(m_window.get());
    }
}

void GtkWebWindow::connect_signals() {
    GtkWidget* window = m_window.get();
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkWebWindow::on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkWebWindow::on_focus_out), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkWebWindow::on_configure), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&GtkWebWindow::on_scale_factor), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(&GtkWebWindow::on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&GtkWebWindow::on_web_process_terminated),
                     this);
}

int GtkWebWindow::gtk_units(double physical) const {
    return static_cast<int>(std::lround(physical / m_gdk_scale));
}

void GtkWebWindow::set_position(PhysicalPosition position) {
    gtk_window_move(window(), gtk_units(position.x), gtk_units(position.y));
}

void GtkWebWindow::set_size(PhysicalSize size) {
    const int width = std::max(1, gtk_units(size.width));
    const int height = std::max(1, gtk_units(size.height));
    if (!gtk_window_get_resizable(window())) gtk_widget_set_size_request(GTK_WIDGET(m_view), width, height);
    gtk_window_resize(window(), width, height);
}

void GtkWebWindow::show() {
    if (m_page_ready || gtk_widget_get_visible(m_window.get())) {
        show_now();
        return;
    }
    if (m_show_pending) return;
    m_show_pending = true;
    m_show_bound = g_timeout_add(k_show_bound_ms, &GtkWebWindow::on_show_bound, this);
    if (m_committed) ask_page_ready();
}

void GtkWebWindow::show_now() {
    const bool focus_wanted = m_present_on_show || m_focus_pending;
    end_show_wait();
    gtk_widget_show(m_window.get());
    if (focus_wanted) focus();
}

void GtkWebWindow::end_show_wait() {
    m_show_pending = false;
    m_focus_pending = false;
    if (m_show_bound != 0) g_source_remove(std::exchange(m_show_bound, 0));
    if (m_ready_query) {
        g_cancellable_cancel(m_ready_query.get());
        m_ready_query.reset();
    }
}

void GtkWebWindow::ask_page_ready() {
    if (m_ready_query || m_destroyed) return;
    m_ready_query = GPtr<GCancellable>::adopt(g_cancellable_new());
    webkit_web_view_call_async_javascript_function(m_view, k_page_ready_script, -1, nullptr, k_ready_world,
                                                   nullptr, m_ready_query.get(), &GtkWebWindow::on_page_ready,
                                                   this);
}

void GtkWebWindow::on_page_ready(GObject* view, GAsyncResult* result, gpointer self) {
    GErrorOut error;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out());
    if (value != nullptr) g_object_unref(value);
    // A cancelled query belongs to a window that is gone or to a document that was replaced.
    if (error.failed() && g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_ready_query.reset();
    // A page whose script failed is as ready as it gets.
    window->m_page_ready = true;
    if (window->m_show_pending) window->show_now();
}

gboolean GtkWebWindow::on_show_bound(gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_show_bound = 0;
    if (window->m_show_pending) window->show_now();
    return G_SOURCE_REMOVE;
}

void GtkWebWindow::hide() {
    end_show_wait();
    gtk_widget_hide(m_window.get());
}

void GtkWebWindow::focus() {
    if (m_show_pending) {
        m_focus_pending = true;
        return;
    }
    if (!gtk_window_get_accept_focus(window())) return;
    GdkWindow* gdk_window = gtk_widget_get_window(m_window.get());
    // A real server time: window managers refuse activation requests that carry none.
    const guint32 time = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                             ? gdk_x11_get_server_time(gdk_window)
                             : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window(), time);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

bool GtkWebWindow::is_visible() const {
    return m_show_pending || gtk_widget_get_visible(m_window.get()) != FALSE;
}

void GtkWebWindow::destroy() {
    if (m_destroyed) return;
    end_show_wait();
    gtk_widget_destroy(m_window.get());
}

void GtkWebWindow::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool GtkWebWindow::navigation_allowed(const std::string& address) const {
    const std::optional<std::string> path = embedded_page_path(address);
    return path && page_exists(m_pages, *path);
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // The close request is reported and then let through: GTK destroys the window next.
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_sink.window_event(*window, WindowEventKind::CloseRequested);
    return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
    // User handlers of "destroy" run before GTK's own, so the view is still alive to be let go of.
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_destroyed = true;
    window->end_show_wait();
    g_signal_handlers_disconnect_by_data(window->m_view, window);
    window->m_sink.window_destroyed(*window);
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_sink.window_event(*window, WindowEventKind::Focused);
    return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_sink.window_event(*window, WindowEventKind::Unfocused);
    return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    const GdkEventConfigure& configure = event->configure;
    const std::pair<int, int> position{configure.x, configure.y};
    const std::pair<int, int> size{configure.width, configure.height};
    if (window->m_last_position != position) {
        window->m_last_position = position;
        window->m_sink.window_event(*window, WindowEventKind::Moved);
    }
    if (window->m_last_size != size) {
        window->m_last_size = size;
        window->m_sink.window_event(*window, WindowEventKind::Resized);
    }
    return FALSE;
}

void GtkWebWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_gdk_scale = std::max(1, gtk_widget_get_scale_factor(window->m_window.get()));
    window->m_sink.window_event(*window, WindowEventKind::ScaleFactorChanged);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Every frame of every window may show the program's embedded pages and nothing else.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    if (window->navigation_allowed(address)) return FALSE;
    std::fprintf(stderr, "tavelmorn-screenshot: window %s: navigation to %s refused\n",
                 window->m_label.c_str(), address.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Pages open no windows; the program builds every window itself.
    return nullptr;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document has none of the old one's listeners, and its readiness is its own.
    window->m_listening.clear();
    window->m_committed = true;
    window->m_page_ready = false;
    if (window->m_ready_query) {
        g_cancellable_cancel(window->m_ready_query.get());
        window->m_ready_query.reset();
    }
    if (window->m_show_pending) window->ask_page_ready();
}

}  // namespace tavelmorn::linux_backend

namespace tavelmorn::linux_backend {

void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
    // The page is gone and its calls with it; the window stays, blank. Said once on stderr, since
    // nothing else would tell why a page stopped answering.
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    std::fprintf(stderr, "tavelmorn-screenshot: window %s: the page's web process %s\n",
                 static_cast<GtkWebWindow*>(self)->m_label.c_str(), why);
}

}  // namespace tavelmorn::linux_backend
