#include "platform/linux/linux_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "config/app_config.h"
#include "config/page_scripts.h"
#include "platform/linux/gtk_main_queue.h"
#include "platform/linux/gtk_object.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/linux_shell_folders.h"
#include "platform/linux/webkit_ipc.h"
#include "platform/linux/webkit_schemes.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/xrandr_monitors.h"

namespace tavelmorn::linux_backend {
namespace {

// Threads of the async runtime: the overlay commands are short, an update download may take long,
// so a few run side by side.
constexpr int k_async_threads = 8;

constexpr const char* k_loop_ended = "the event loop has ended";
constexpr const char* k_not_built = "the application is not built yet";

[[noreturn]] void shell_fatal(const std::string& message) {
    std::fprintf(stderr, "tavelmorn-screenshot: fatal: %s\n", message.c_str());
    std::abort();
}

ShellError loop_ended() {
    return ShellError{k_loop_ended};
}

void run_async_task(gpointer data, gpointer) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
}

GPtr<GdkPixbuf> pixbuf_from_png(const std::vector<std::uint8_t>& png) {
    GPtr<GdkPixbufLoader> loader =
        GPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    GErrorOut error;
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out())) {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return {};
    }
    if (!gdk_pixbuf_loader_close(loader.get(), error.out())) return {};
    return GPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

enum class SchemeKind : std::uint8_t { Pages, Ipc, Program };

}  // namespace

struct LinuxShell::Native final : WebWindowSink {
    struct SchemeRoute {
        Native* native;
        std::string scheme;
        SchemeKind kind;
    };

    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    std::unique_ptr<XDesktop> desktop;
    GThreadPool* pool = nullptr;

    std::map<std::string, SchemeHandler> schemes;
    IpcHandler ipc;
    SetupHook setup;
    RunEventHandler run_event;

    bool built = false;
    std::string identifier;
    std::string product_name;
    std::vector<std::string> page_scripts;
    std::span<const EmbeddedPage> pages;
    GPtr<WebKitWebContext> context;
    // Never shown; keeps the web process of the windows running from start-up to the end.
    GPtr<GtkWidget> warm_view;
    GPtr<GdkPixbuf> icon;

    // Main thread only: the windows, oldest first.
    std::vector<std::unique_ptr<GtkWebWindow>> windows;
    GMainLoop* loop = nullptr;
    bool quit_requested = false;
    bool ended = false;
    std::optional<int> exit_code;

    ~Native() override {
        windows.clear();
        if (warm_view) gtk_widget_destroy(warm_view.get());
        queue->close();
        if (pool != nullptr) g_thread_pool_free(pool, TRUE, TRUE);
    }

    GtkWebWindow* find(const std::string& label) {
        for (auto& window : windows) {
            if (window->label() == label) return window.get();
        }
        return nullptr;
    }

    GtkWebWindow* find_view(WebKitWebView* view) {
        for (auto& window : windows) {
            if (window->view() == view) return window.get();
        }
        return nullptr;
    }

    void deliver(const std::shared_ptr<WindowEventHandler>& handler, const std::string& label,
                 WindowEventKind kind) {
        if (*handler) (*handler)(WindowEvent{label, kind});
    }

    // Window events reach the program from the queue, never from inside the GTK call that caused
    // them: a handler may take locks that the code which destroyed the window still holds.
    void window_event(GtkWebWindow& window, WindowEventKind kind) override {
        (void)queue->post([this, handler = window.handler(), label = window.label(), kind] {
            deliver(handler, label, kind);
        });
    }

    void window_destroyed(GtkWebWindow& window) override {
        auto it =
            std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == &window; });
        if (it == windows.end()) return;
        std::shared_ptr<GtkWebWindow> gone(std::move(*it));
        windows.erase(it);
        const bool last = windows.empty();
        (void)queue->post([this, gone, last] {
            deliver(gone->handler(), gone->label(), WindowEventKind::Destroyed);
            // The shell's own exit request, without a code, when the last window is gone.
            if (last && windows.empty()) exit_requested(std::nullopt);
        });
    }

    void exit_requested(std::optional<int> code) {
        if (quit_requested) return;
        ExitRequest request(code);
        RunEvent requested{RunEventKind::ExitRequested, &request};
        if (run_event) run_event(requested);
        if (request.prevented()) return;
        exit_code = code.value_or(0);
        RunEvent exit{RunEventKind::Exit, nullptr};
        if (run_event) run_event(exit);
        quit_requested = true;
        // From here on the loop takes no task: what is still queued is dropped, not run.
        queue->close();
        if (loop != nullptr) g_main_loop_quit(loop);
    }

    // Runs op on the window with that label, on the main thread.
    template <typename T>
    ShellResult<T> window_call(const std::string& label, std::function<ShellResult<T>(GtkWebWindow&)> op) {
        auto result =
            call_on_main<ShellResult<T>>(*queue, [this, label, op = std::move(op)]() -> ShellResult<T> {
                GtkWebWindow* window = find(label);
                if (window == nullptr) return std::unexpected(ShellError{k_window_not_found});
                return op(*window);
            });
        if (!result) return std::unexpected(loop_ended());
        return std::move(*result);
    }

    ShellResult<void> build_window(const WindowOptions& options) {
        if (!built) return std::unexpected(ShellError{k_not_built});
        if (ended) return std::unexpected(loop_ended());
        if (options.label.empty()) return std::unexpected(ShellError{"a window needs a label"});
        if (find(options.label) != nullptr)
            return std::unexpected(
                ShellError{fmt::format("a window labelled {} already exists", options.label)});
        WebWindowEnvironment environment;
        environment.context = context.get();
        environment.related_view = WEBKIT_WEB_VIEW(warm_view.get());
        environment.page_scripts = page_scripts;
        environment.pages = pages;
        environment.icon = icon.get();
        environment.default_title = product_name;
        environment.scale_factor = desktop->scale_factor();
        if (auto primary = primary_of(desktop->monitors())) environment.centre_monitor = primary->bounds;
        auto window = GtkWebWindow::create(options, environment, *this);
        if (!window) return std::unexpected(window.error());
        windows.push_back(std::move(*window));
        return {};
    }

    ShellMonitor shell_monitor(const XrandrMonitor& monitor) {
        return ShellMonitor{monitor.id, monitor.bounds, desktop->scale_factor()};
    }

    // --- Schemes ---

    void register_scheme(const std::string& scheme, SchemeKind kind) {
        auto* route = new SchemeRoute{this, scheme, kind};
        webkit_web_context_register_uri_scheme(
            context.get(), scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer data) {
                auto* r = static_cast<SchemeRoute*>(data);
                r->native->scheme_request(*r, request);
            },
            route, [](gpointer data) { delete static_cast<SchemeRoute*>(data); });
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        // Secure, so that pages on it count as a secure context; CORS-enabled, so that a page of the
        // program may fetch from the IPC and image schemes, which are origins of their own.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    void scheme_request(const SchemeRoute& route, WebKitURISchemeRequest* request) {
        switch (route.kind) {
            case SchemeKind::Pages:
                finish_scheme_request(request, serve_embedded_page(pages, scheme_request_from(request)));
                return;
            case SchemeKind::Ipc:
                ipc_request(request);
                return;
            case SchemeKind::Program:
                program_request(route.scheme, request);
                return;
        }
    }

    void program_request(const std::string& scheme, WebKitURISchemeRequest* request) {
        SchemeResponse fallback{500, {}, {}};
        allow_page_origin(fallback);
        auto pending = std::make_shared<PendingSchemeRequest>(queue, request, std::move(fallback));
        auto it = schemes.find(scheme);
        if (it == schemes.end() || !it->second) {
            SchemeResponse missing = SchemeResponse::not_found();
            allow_page_origin(missing);
            pending->finish(std::move(missing));
            return;
        }
        it->second(scheme_request_from(request), [pending](SchemeResponse response) {
            allow_page_origin(response);
            pending->finish(std::move(response));
        });
    }

    void ipc_request(WebKitURISchemeRequest* request) {
        auto pending = std::make_shared<PendingSchemeRequest>(
            queue, request, ipc_reply_response(IpcRejection{"the command gave no answer"}));
        auto reject = [&](std::string text) {
            pending->finish(ipc_reply_response(IpcRejection{std::move(text)}));
        };
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        GtkWebWindow* window = view != nullptr ? find_view(view) : nullptr;
        if (window == nullptr) return reject("the call comes from no window of the program");
        SchemeRequest scheme = scheme_request_from(request);
        if (scheme.method == "OPTIONS") {
            SchemeResponse preflight{
                204,
                {{"Access-Control-Allow-Methods", "POST"}, {"Access-Control-Allow-Headers", "Content-Type"}},
                {}};
            allow_page_origin(preflight);
            pending->finish(std::move(preflight));
            return;
        }
        auto call = ipc_call_from_request(IpcRequest{std::move(scheme.method), std::move(scheme.path),
                                                     scheme_request_header(request, "Content-Type"),
                                                     std::move(scheme.body)});
        if (!call) return reject(call.error());
        // Who is calling is the shell's knowledge of the web view, never something the page says.
        call->window_label = window->label();
        const gchar* address = webkit_web_view_get_uri(view);
        const std::optional<std::string> origin_header = scheme_request_header(request, "Origin");
        call->origin =
            page_origin_of(address != nullptr ? address : "",
                           origin_header ? std::optional<std::string_view>(*origin_header) : std::nullopt);
        if (!ipc) return reject("no IPC handler");
        ipc(std::move(*call), [pending](IpcReply reply) { pending->finish(ipc_reply_response(reply)); });
    }
};

std::expected<std::unique_ptr<LinuxShell>, std::string> LinuxShell::create() {
    // Every backend of the program speaks X11 (key grabs, XRandR, pixels); under a Wayland session
    // GTK goes through XWayland with them rather than use Wayland on its own.
    // Once: GDK keeps the list for the process, and GTK is initialised only once anyway.
    static std::once_flag backends;
    std::call_once(backends, [] { gdk_set_allowed_backends("x11"); });
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("GTK cannot open the X display"));
    auto desktop = XDesktop::open();
    if (!desktop) return std::unexpected(desktop.error());
    auto native = std::make_unique<Native>();
    native->desktop = std::move(*desktop);
    GErrorOut error;
    native->pool = g_thread_pool_new(&run_async_task, nullptr, k_async_threads, FALSE, error.out());
    if (native->pool == nullptr) return std::unexpected("the async runtime cannot start: " + error.message());
    return std::unique_ptr<LinuxShell>(new LinuxShell(std::move(native)));
}

LinuxShell::LinuxShell(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

LinuxShell::~LinuxShell() = default;

void LinuxShell::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
    m_native->schemes[scheme] = std::move(handler);
    if (m_native->built) m_native->register_scheme(scheme, SchemeKind::Program);
}

void LinuxShell::set_ipc_handler(IpcHandler handler) {
    m_native->ipc = std::move(handler);
}

void LinuxShell::set_setup_hook(SetupHook hook) {
    m_native->setup = std::move(hook);
}

ShellResult<void> LinuxShell::build(const AppConfig& config) {
    Native& n = *m_native;
    if (n.built) return std::unexpected(ShellError{"the application is already built"});
    n.identifier = config.app_identifier;
    n.product_name = config.product_name;
    n.page_scripts = config.page_api_scripts;
    n.pages = config.embedded_pages;
    if (config.default_window_icon) {
        n.icon = pixbuf_from_png(config.default_window_icon->png);
        if (!n.icon) std::fprintf(stderr, "tavelmorn-screenshot: the window icon is not a readable PNG\n");
    }
    // No website data of the pages outlives the process: they keep nothing of their own.
    n.context = GPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    // The pages share one web process, and its memory cache would hand a new overlay the frozen
    // image of an earlier capture under the same address. Nothing the pages load may be reused.
    webkit_web_context_set_cache_model(n.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    n.register_scheme(std::string(k_page_scheme), SchemeKind::Pages);
    n.register_scheme(std::string(k_ipc_scheme), SchemeKind::Ipc);
    for (const auto& [scheme, handler] : n.schemes) n.register_scheme(scheme, SchemeKind::Program);
    // A window's page would otherwise wait some 200 ms for a web process of its own to start (more
    // on a loaded machine), and an overlay shows a blank monitor meanwhile. One process started now
    // serves every page; its empty document has the pages' origin, so loading a page there is no
    // cross-site navigation that would start another process.
    n.warm_view = GPtr<GtkWidget>::adopt(GTK_WIDGET(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", n.context.get(), nullptr))));
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(n.warm_view.get()), "<!doctype html><title></title>",
                              fmt::format("{}://localhost/", k_page_scheme).c_str());
    n.built = true;
    return {};
}

int LinuxShell::run(RunEventHandler on_run_event) {
    Native& n = *m_native;
    n.run_event = std::move(on_run_event);
    n.loop = g_main_loop_new(nullptr, FALSE);
    // Ahead of every task that was posted before the loop ran.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto& native = *static_cast<Native*>(data);
            if (native.setup) {
                if (auto done = native.setup(); !done) shell_fatal("the setup hook failed: " + done.error());
            }
            RunEvent ready{RunEventKind::Ready, nullptr};
            if (native.run_event) native.run_event(ready);
            return G_SOURCE_REMOVE;
        },
        &n, nullptr);
    if (!n.quit_requested) g_main_loop_run(n.loop);
    // The loop is over: windows go without events, and nothing posted from now on runs.
    n.ended = true;
    n.windows.clear();
    if (n.warm_view) {
        gtk_widget_destroy(n.warm_view.get());
        n.warm_view.reset();
    }
    n.queue->close();
    g_main_loop_unref(std::exchange(n.loop, nullptr));
    return n.exit_code.value_or(0);
}

ShellResult<void> LinuxShell::post(std::function<void()> task) {
    if (!m_native->queue->post(std::move(task))) return std::unexpected(loop_ended());
    return {};
}

void LinuxShell::run_async(std::function<void()> task) {
    auto* data = new std::function<void()>(std::move(task));
    GErrorOut error;
    if (!g_thread_pool_push(m_native->pool, data, error.out())) {
        delete data;
        shell_fatal("a task of the async runtime could not be started: " + error.message());
    }
}

void LinuxShell::request_exit(std::optional<int> code) {
    Native& n = *m_native;
    (void)n.queue->post([&n, code] { n.exit_requested(code); });
}

ShellResult<void> LinuxShell::build_window(const WindowOptions& options) {
    Native& n = *m_native;
    auto result =
        call_on_main<ShellResult<void>>(*n.queue, [&n, options] { return n.build_window(options); });
    if (!result) return std::unexpected(loop_ended());
    return *result;
}

std::vector<std::string> LinuxShell::window_labels() {
    Native& n = *m_native;
    auto labels = call_on_main<std::vector<std::string>>(*n.queue, [&n] {
        std::vector<std::string> out;
        for (const auto& window : n.windows) out.push_back(window->label());
        return out;
    });
    return labels.value_or(std::vector<std::string>{});
}

bool LinuxShell::has_window(const std::string& label) {
    Native& n = *m_native;
    return call_on_main<bool>(*n.queue, [&n, label] { return n.find(label) != nullptr; }).value_or(false);
}

ShellResult<void> LinuxShell::set_position(const std::string& label, PhysicalPosition position) {
    return m_native->window_call<void>(label, [position](GtkWebWindow& w) -> ShellResult<void> {
        w.set_position(position);
        return {};
    });
}

ShellResult<void> LinuxShell::set_size(const std::string& label, PhysicalSize size) {
    return m_native->window_call<void>(label, [size](GtkWebWindow& w) -> ShellResult<void> {
        w.set_size(size);
        return {};
    });
}

ShellResult<void> LinuxShell::show(const std::string& label) {
    return m_native->window_call<void>(label, [](GtkWebWindow& w) -> ShellResult<void> {
        w.show();
        return {};
    });
}

ShellResult<void> LinuxShell::hide(const std::string& label) {
    return m_native->window_call<void>(label, [](GtkWebWindow& w) -> ShellResult<void> {
        w.hide();
        return {};
    });
}

ShellResult<void> LinuxShell::set_focus(const std::string& label) {
    return m_native->window_call<void>(label, [](GtkWebWindow& w) -> ShellResult<void> {
        w.focus();
        return {};
    });
}

ShellResult<void> LinuxShell::request_close(const std::string& label) {
    Native& n = *m_native;
    return n.window_call<void>(label, [&n, label](GtkWebWindow&) -> ShellResult<void> {
        // The close route of a window manager's close button, also for a window that is not on
        // screen: the handler hears the request, then the window goes (nothing prevents a close).
        (void)n.queue->post([&n, label] {
            GtkWebWindow* window = n.find(label);
            if (window == nullptr) return;
            n.deliver(window->handler(), label, WindowEventKind::CloseRequested);
            if (GtkWebWindow* still = n.find(label)) still->destroy();
        });
        return {};
    });
}

ShellResult<void> LinuxShell::destroy(const std::string& label) {
    return m_native->window_call<void>(label, [](GtkWebWindow& w) -> ShellResult<void> {
        w.destroy();
        return {};
    });
}

ShellResult<bool> LinuxShell::is_visible(const std::string& label) {
    return m_native->window_call<bool>(label,
                                       [](GtkWebWindow& w) -> ShellResult<bool> { return w.is_visible(); });
}

ShellResult<void> LinuxShell::set_content_protection(const std::string& label, ContentProtection) {
    // X11 has nothing like an exclusion of a window from screen capture: any client may read any
    // pixel of the screen. The switch is accepted and does nothing; the program hides its windows
    // before it takes pixels, and that is what keeps them out of its captures.
    return m_native->window_call<void>(label, [](GtkWebWindow&) -> ShellResult<void> { return {}; });
}

ShellResult<void> LinuxShell::on_window_event(const std::string& label, WindowEventHandler handler) {
    return m_native->window_call<void>(label,
                                       [handler = std::move(handler)](GtkWebWindow& w) -> ShellResult<void> {
                                           *w.handler() = handler;
                                           return {};
                                       });
}

ShellResult<void> LinuxShell::listen(const std::string& label, const std::string& event) {
    return m_native->window_call<void>(label, [event](GtkWebWindow& w) -> ShellResult<void> {
        w.listening().insert(event);
        return {};
    });
}

ShellResult<void> LinuxShell::emit_to(const std::string& label, const std::string& event,
                                      const std::string& payload_json) {
    Native& n = *m_native;
    auto result = call_on_main<bool>(*n.queue, [&n, label, event, payload_json] {
        GtkWebWindow* window = n.find(label);
        if (window == nullptr || !window->listening().contains(event)) return true;
        window->evaluate(page_event_script(event, payload_json));
        return true;
    });
    if (!result) return std::unexpected(loop_ended());
    return {};
}

ShellResult<std::filesystem::path> LinuxShell::app_config_dir() {
    if (!m_native->built) return std::unexpected(ShellError{k_not_built});
    auto dir = xdg_config_dir(XdgEnvironment::current(), m_native->identifier);
    if (!dir) return std::unexpected(ShellError{dir.error()});
    return *dir;
}

ShellResult<std::filesystem::path> LinuxShell::app_data_dir() {
    if (!m_native->built) return std::unexpected(ShellError{k_not_built});
    auto dir = xdg_data_dir(XdgEnvironment::current(), m_native->identifier);
    if (!dir) return std::unexpected(ShellError{dir.error()});
    return *dir;
}

ShellResult<PhysicalPosition> LinuxShell::cursor_position() {
    auto point = m_native->desktop->cursor_position();
    if (!point) return std::unexpected(ShellError{point.error()});
    return PhysicalPosition{point->x, point->y};
}

ShellResult<std::optional<ShellMonitor>> LinuxShell::monitor_from_point(PhysicalPosition point) {
    auto monitor = monitor_at(m_native->desktop->monitors(), point.x, point.y);
    if (!monitor) return std::optional<ShellMonitor>();
    return std::optional<ShellMonitor>(m_native->shell_monitor(*monitor));
}

ShellResult<std::optional<ShellMonitor>> LinuxShell::primary_monitor() {
    auto monitor = primary_of(m_native->desktop->monitors());
    if (!monitor) return std::optional<ShellMonitor>();
    return std::optional<ShellMonitor>(m_native->shell_monitor(*monitor));
}

}  // namespace tavelmorn::linux_backend
