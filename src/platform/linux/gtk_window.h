#pragma once

// One web-view window of the program: a GtkWindow holding one WebKitWebView. Backend-internal: it
// pulls in GTK and WebKit. Everything here runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "config/embedded_pages.h"
#include "platform/linux/gtk_object.h"
#include "platform/shell.h"

namespace tavelmorn::linux_backend {

class GtkWebWindow;

// Where a window reports what happens to it.
class WebWindowSink {
  public:
    virtual ~WebWindowSink() = default;
    virtual void window_event(GtkWebWindow& window, WindowEventKind kind) = 0;
    // GTK destroyed the window (by the program, or after a close request that was let through).
    virtual void window_destroyed(GtkWebWindow& window) = 0;
};

// What every window is built with besides its own options.
struct WebWindowEnvironment {
    WebKitWebContext* context = nullptr;
    // A view whose web process runs already: every window's view shares it, so that no window waits
    // for a web process to start before its page loads.
    WebKitWebView* related_view = nullptr;
    std::span<const std::string> page_scripts;
    std::span<const EmbeddedPage> pages;
    GdkPixbuf* icon = nullptr;
    std::string default_title;
    // The desktop's scale factor (physical pixels per logical pixel).
    double scale_factor = 1.0;
    // The monitor a centred window is centred on, physical pixels.
    std::optional<Bounds> centre_monitor;
};

class GtkWebWindow {
  public:
    // Builds the window and starts loading its page; shows it unless the options say otherwise.
    static ShellResult<std::unique_ptr<GtkWebWindow>> create(const WindowOptions& options,
                                                             const WebWindowEnvironment& environment,
                                                             WebWindowSink& sink);
    ~GtkWebWindow();
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    const std::string& label() const { return m_label; }
    WebKitWebView* view() const { return m_view; }
    GtkWindow* window() const { return GTK_WINDOW(m_window.get()); }

    void set_position(PhysicalPosition position);
    void set_size(PhysicalSize size);
    // Puts the window on screen once its page can draw what it shows: after its document was parsed
    // and its images were decoded, or after a bound. Until then the window counts as visible and a
    // focus request waits with it, so that nobody sees a blank window (an overlay's blank monitor)
    // while the page gets ready.
    void show();
    void hide();
    void focus();
    bool is_visible() const;
    // Ends the window at once; window_destroyed follows from GTK's destroy signal.
    void destroy();

    // The event names the page subscribed to since its document was committed.
    std::set<std::string>& listening() { return m_listening; }
    // The program's handler; a shared cell so that an event already queued reaches the handler
    // current when it is delivered.
    const std::shared_ptr<WindowEventHandler>& handler() const { return m_handler; }
    // Runs a script of the program in the page's main frame.
    void evaluate(const std::string& script);

  private:
    GtkWebWindow(std::string label, WebWindowSink& sink, std::span<const EmbeddedPage> pages);
    void connect_signals();
    bool navigation_allowed(const std::string& address) const;
    // GTK units (logical pixels of GDK's integer scale) for physical pixels.
    int gtk_units(double physical) const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer self);
    static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static void on_page_ready(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_show_bound(gpointer self);

    // The wait of show(): the page's readiness is asked once its document is committed.
    void ask_page_ready();
    void show_now();
    void end_show_wait();

    std::string m_label;
    WebWindowSink& m_sink;
    std::span<const EmbeddedPage> m_pages;
    GPtr<GtkWidget> m_window;
    WebKitWebView* m_view = nullptr;
    bool m_destroyed = false;
    bool m_present_on_show = true;
    // The current document was committed, and its readiness is known.
    bool m_committed = false;
    bool m_page_ready = false;
    bool m_show_pending = false;
    bool m_focus_pending = false;
    GPtr<GCancellable> m_ready_query;
    guint m_show_bound = 0;
    int m_gdk_scale = 1;
    std::optional<std::pair<int, int>> m_last_position;
    std::optional<std::pair<int, int>> m_last_size;
    std::set<std::string> m_listening;
    std::shared_ptr<WindowEventHandler> m_handler = std::make_shared<WindowEventHandler>();
};

}  // namespace tavelmorn::linux_backend
