// The tray on a private Xvfb display: the icon embedded by an XEmbed tray (trayer), the menu items'
// texts and states, clicks that reach the menu-event handler after a check item flipped, a real
// click through the tray with xdotool, and the StatusNotifier path when the session bus has a host.
#include "platform/linux/linux_tray.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "config/embedded_pages.h"
#include "desktop_suite.h"
#include "platform/linux/gtk_object.h"
// Xlib last: its macros clash with GoogleTest's names.
#include "x11_test_desktop.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::ChildProcess;
using tavelmorn::testing::DesktopSuite;
using ::testing::ElementsAre;

// FALSE keeps each iteration from blocking, so this handles what is ready now and returns once
// nothing is left.
void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs on the calling thread and pumps before each check, so the condition sees GTK state after
// the pending events were handled. Without the pump, a wait for embedding or mapping would never
// see the events it waits for.
bool pump_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return tavelmorn::testing::wait_until(
        [&] {
            pump();
            return condition();
        },
        timeout, std::chrono::milliseconds(5));
}

std::vector<std::uint8_t> icon_png() {
    const std::span<const std::uint8_t> png = embedded_icon_png_32();
    return {png.begin(), png.end()};
}

// Asks the X server over a connection of its own, so it depends on no GTK state. The selection has
// an owner only while a tray manager runs on screen 0, and the S0 in the name fixes that screen.
// Passing False creates the atom if no client has named it yet.
bool tray_selection_owned() {
    Display* display = XOpenDisplay(nullptr);
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

// The cast is unchecked: the item must be non-null and made by a LinuxTrayHost.
GtkWidget* widget_of(const std::shared_ptr<TrayMenuItem>& item) {
    return static_cast<const LinuxTrayMenuItem&>(*item).widget();
}
// GTK keeps the text it returns, and the std::string copies it, so the result stays valid after a
// later set_text.
std::string label_of(const std::shared_ptr<TrayMenuItem>& item) {
    return gtk_menu_item_get_label(GTK_MENU_ITEM(widget_of(item)));
}
// Reads the item's own flag, not whether its parents are sensitive too, so the menu need not be
// open.
bool sensitive(const std::shared_ptr<TrayMenuItem>& item) {
    return gtk_widget_get_sensitive(widget_of(item)) != 0;
}

// What a click on a shown item ends in: GTK activates it.
void activate(const std::shared_ptr<TrayMenuItem>& item) {
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_of(item)));
}

bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = tavelmorn::testing::run_program(argv, std::chrono::seconds(10), pump);
    return result && result->exit_code == 0;
}

// A StatusNotifier watcher with a registered host, as a desktop panel runs it; it notes the items
// that register. It answers on a thread and main context of its own, since the code under test asks
// it synchronously from the test's main thread.
class FakeStatusNotifierWatcher {
  public:
    // Blocks until run() has published its context and loop, so the destructor can rely on both.
    // The predicate also covers a notification sent before the wait began. The bus name may still
    // be pending at this point; owned() tells when it has arrived.
    FakeStatusNotifierWatcher() {
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_context != nullptr; });
    }
    ~FakeStatusNotifierWatcher() {
        // The quit is queued on the watcher's context and so runs inside its loop. A direct
        // g_main_loop_quit from here could come before g_main_loop_run had started and be lost,
        // leaving the join below waiting forever.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        // The callbacks use this object's mutex and vectors, so the thread has to end before the
        // members are destroyed.
        m_thread.join();
    }
    bool owned() {
        std::lock_guard lock(m_mutex);
        return m_owned;
    }
    // Returns a copy made under the lock, since method_call may append on the watcher's thread
    // while the test reads.
    std::vector<std::string> items() {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

  private:
    // GDBus checks incoming calls against this description before method_call runs, so the
    // argument there is known to be one string. A method or property added here needs its answer
    // in method_call or get_property.
    static constexpr const char* k_xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";

    void run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers the object's calls and the name callback to the context that is
        // thread-default when they are registered. This push must therefore come first; otherwise
        // they would go to the default context, which the test's main thread cannot serve while it
        // waits for a synchronous answer.
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        GErrorOut error;
        // A separate connection, not the shared one from g_bus_get_sync, so the watcher is a
        // different bus client than the code under test. The message bus flag makes GDBus send the
        // Hello call that gives the connection its unique name.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out());
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_xml, nullptr);
        // The setter is null because every property in k_xml is read-only.
        static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
        // The object is registered before the name is requested, so a client that sees the name
        // also finds the object behind it.
        const guint object = g_dbus_connection_register_object(
            bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
        const guint name =
            g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         on_acquired, nullptr, this, nullptr);
        {
            // Both pointers are set under one lock, so the constructor, which tests only
            // m_context, finds m_loop set as well.
            std::lock_guard lock(m_mutex);
            m_loop = loop;
            m_context = context;
        }
        m_changed.notify_all();
        g_main_loop_run(loop);
        // Reached only after the destructor's quit. The cleanup stays on this thread and releases
        // the context last, as the loop and the registrations depend on it.
        g_bus_unown_name(name);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(info);
        g_object_unref(bus);
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the watcher's thread once the bus has granted the name.
    static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<FakeStatusNotifierWatcher*>(data);
        std::lock_guard lock(self->m_mutex);
        self->m_owned = true;
    }
    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer data) {
        auto* self = static_cast<FakeStatusNotifierWatcher*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* item = nullptr;
            // The & makes the string borrowed from parameters, with nothing to free; the line that
            // stores it makes the copy.
            g_variant_get(parameters, "(&s)", &item);
            std::lock_guard lock(self->m_mutex);
            // Stores the caller's unique bus name and its argument, split by a space: sender
            // ":1.7" with argument "/Item" becomes ":1.7 /Item".
            self->m_items.push_back(std::string(sender) + " " + item);
        }
        // Every call gets an empty reply, including a host registration, which is not recorded.
        // Without a reply a synchronous caller would wait until its timeout. An item is already in
        // the list when its caller continues.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // GDBus takes over the returned value. The list of registered items reads as an empty array
    // whatever has registered; tests look at items() instead.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError**, gpointer) {
        const std::string property(name);
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    bool m_owned = false;
    std::vector<std::string> m_items;
};

class LinuxTray : public DesktopSuite<LinuxTray> {
  protected:
    // Each step needs the one before: GTK and trayer both connect to the display that
    // start_desktop provides. A failure is left in s_setup_error and ends the setup early.
    static void SetUpTestSuite() {
        if (!start_desktop()) return;
        if (!gtk_init_check(nullptr, nullptr)) {
            s_setup_error = "GTK did not start";
            return;
        }
        auto trayer = ChildProcess::spawn(
            {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
        if (!trayer) {
            s_setup_error = trayer.error();
            return;
        }
        s_trayer.emplace(std::move(*trayer));
        // A running process is not yet a tray: icons can be embedded only once it owns the
        // selection.
        if (!tavelmorn::testing::wait_until(tray_selection_owned, std::chrono::seconds(15))) {
            s_setup_error = "trayer did not take the tray selection";
        }
    }
    static void TearDownTestSuite() {
        // The trayer handle goes before the base class takes down the desktop it was started on.
        s_trayer.reset();
        DesktopSuite::TearDownTestSuite();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
    // caller gets nullptr.
    std::shared_ptr<TrayMenuItem> item(MenuItemOptions options) {
        auto made = m_host.create_item(options);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
        return made ? *made : nullptr;
    }

    // The program's kind of menu: a disabled status line, a separator, a capture item, a check item.
    void build(std::optional<TrayKind> kind) {
        // With nullopt the host is left to choose the kind itself, which is what the two tests on
        // StatusNotifier host detection check.
        if (kind) m_host.set_kind(*kind);
        m_status = item({.id = "status", .text = "Ready", .enabled = false});
        m_separator = item({.id = "", .kind = MenuEntryKind::Separator, .text = ""});
        m_capture = item({.id = "screen", .text = "Capture screen"});
        m_delay = item({.id = "delay", .kind = MenuEntryKind::Check, .text = "3 s delay", .checked = true});
        auto menu = m_host.create_menu({m_status, m_separator, m_capture, m_delay});
        ASSERT_TRUE(menu.has_value()) << menu.error().text();
        auto icon = m_host.create_icon(TrayIconOptions{
            .icon = TrayIconImage{icon_png()},
            .tooltip = "Tavelmorn Screenshot",
            .menu = *menu,
            .on_menu_event =
                [this](const std::string& id) {
                    // The state is read while the handler runs, so the entry shows whether the
                    // flip came before the event. The item starts checked: a first click records
                    // "delay=off", while an event sent too early would record "delay=on".
                    m_clicks.push_back(
                        id + (id == "delay" ? (m_delay->is_checked().value() ? "=on" : "=off") : ""));
                },
        });
        ASSERT_TRUE(icon.has_value()) << icon.error().text();
        // The downcast gives the tests the Linux-only calls such as kind(), embedded() and
        // menu_widget().
        m_icon = std::static_pointer_cast<LinuxTrayIcon>(*icon);
    }

    static inline std::optional<ChildProcess> s_trayer;
    LinuxTrayHost m_host;
    std::shared_ptr<TrayMenuItem> m_status;
    std::shared_ptr<TrayMenuItem> m_separator;
    std::shared_ptr<TrayMenuItem> m_capture;
    std::shared_ptr<TrayMenuItem> m_delay;
    std::shared_ptr<LinuxTrayIcon> m_icon;
    std::vector<std::string> m_clicks;
};

TEST_F(LinuxTray, WithoutAStatusNotifierHostTheIconIsEmbeddedInTheXEmbedTrayWithItsTooltip) {
    EXPECT_FALSE(status_notifier_host_present());
    build(std::nullopt);
    ASSERT_EQ(m_icon->kind(), TrayKind::XEmbed);
    // Embedding is a conversation with another process, so it completes only while events are
    // pumped.
    EXPECT_TRUE(pump_until([&] { return m_icon->embedded(); })) << "trayer never embedded the icon";
    EXPECT_EQ(m_icon->tooltip(), "Tavelmorn Screenshot");
    ASSERT_TRUE(m_icon->set_tooltip("Tavelmorn Screenshot\nHotkey not available: x\nReady").has_value());
    EXPECT_EQ(m_icon->tooltip(), "Tavelmorn Screenshot\nHotkey not available: x\nReady");
}

TEST_F(LinuxTray, ItemsShowTheirTextsAndStatesAndChangeThemLater) {
    build(TrayKind::XEmbed);
    EXPECT_EQ(label_of(m_status), "Ready");
    EXPECT_FALSE(sensitive(m_status));
    EXPECT_TRUE(sensitive(m_capture));
    EXPECT_TRUE(m_delay->is_checked().value());
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(widget_of(m_separator)));

    // Status texts are shown as they are: an underscore is no mnemonic.
    ASSERT_TRUE(m_status->set_text("Saved 0190_a.png, copied to the clipboard").has_value());
    EXPECT_EQ(label_of(m_status), "Saved 0190_a.png, copied to the clipboard");
    EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(widget_of(m_status))));
    ASSERT_TRUE(m_capture->set_enabled(false).has_value());
    EXPECT_FALSE(sensitive(m_capture));

    // Setting the mark is no click.
    ASSERT_TRUE(m_delay->set_checked(false).has_value());
    EXPECT_FALSE(m_delay->is_checked().value());
    // Lets anything queued by set_checked run first, so the empty list also rules out a late
    // event.
    pump();
    EXPECT_TRUE(m_clicks.empty());

    // Only check items have a mark and a separator has no text, so both calls must report an error
    // instead of a value.
    EXPECT_FALSE(m_capture->is_checked().has_value());
    EXPECT_FALSE(m_separator->set_text("x").has_value());
}

TEST_F(LinuxTray, AClickReachesTheHandlerAfterTheCheckItemFlipped) {
    build(TrayKind::XEmbed);
    activate(m_capture);
    activate(m_delay);
    activate(m_delay);
    // No pump comes before this check, so the events must be delivered within activate itself.
    // From checked, the two delay clicks give off, then on.
    EXPECT_THAT(m_clicks, ElementsAre("screen", "delay=off", "delay=on"));
}

TEST_F(LinuxTray, AClickOnTheIconOpensTheMenuAndAClickOnAnItemIsDelivered) {
    build(TrayKind::XEmbed);
    // Waiting for the area to have a value is what allows the dereferences below.
    ASSERT_TRUE(pump_until([&] { return m_icon->embedded() && m_icon->screen_area().has_value(); }));
    // The tray lays the icon out after embedding it.
    ASSERT_TRUE(pump_until([&] { return m_icon->screen_area()->width > 1; }));
    // A loaded tray may still move the icon, or not yet pass it pointer events, when the first
    // click comes: a click that opened nothing is made again where the icon now is.
    const auto menu_open = [&] { return gtk_widget_get_mapped(m_icon->menu_widget()) != 0; };
    // The menu is checked before each click, so an open menu is not clicked again. Five attempts
    // of up to 4 s allow about 20 s of waiting.
    for (int attempt = 0; attempt < 5 && !menu_open(); ++attempt) {
        // Read anew on each attempt, since the icon may have moved.
        const Bounds icon = *m_icon->screen_area();
        // Aims at the icon's centre: x 1000 and width 32 give 1016. Button 3 is the right button.
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(icon.x + static_cast<int>(icon.width) / 2),
                             std::to_string(icon.y + static_cast<int>(icon.height) / 2), "click", "3"}));
        pump_until(menu_open, std::chrono::seconds(4));
    }
    ASSERT_TRUE(menu_open()) << "the menu did not open";

    GtkWidget* target = widget_of(m_delay);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(target) != 0; }));
    int x = 0;
    int y = 0;
    // A menu item draws in its parent's window, so the origin is that window's and the allocation
    // is the item's offset within it. Origin 900, offset 2 and width 120 put the centre at 900 + 2
    // + 60 = 962.
    gdk_window_get_origin(gtk_widget_get_window(target), &x, &y);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(target, &allocation);
    // A press and release on the item, as a user clicks it.
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(x + allocation.x + allocation.width / 2),
                 std::to_string(y + allocation.y + allocation.height / 2), "sleep", "0.2", "click", "1"}));
    EXPECT_TRUE(pump_until([&] { return !m_clicks.empty(); })) << "the click never reached the handler";
    // Exactly one entry: the press and release together count as a single click.
    EXPECT_THAT(m_clicks, ElementsAre("delay=off"));
}

TEST_F(LinuxTray, WithAStatusNotifierHostTheIconRegistersAsAnItemThere) {
    FakeStatusNotifierWatcher watcher;
    // The name must be owned before the icon is built, or the host would find no watcher and
    // choose by that.
    ASSERT_TRUE(pump_until([&] { return watcher.owned(); }));
    EXPECT_TRUE(status_notifier_host_present());
    build(std::nullopt);
    ASSERT_EQ(m_icon->kind(), TrayKind::StatusNotifier);
    // The registration is recorded on the watcher's thread, so it may arrive after build has
    // returned.
    EXPECT_TRUE(pump_until([&] { return !watcher.items().empty(); })) << "the item never registered";
    ASSERT_TRUE(m_icon->set_tooltip("Tavelmorn Screenshot\nReady").has_value());
    EXPECT_EQ(m_icon->tooltip(), "Tavelmorn Screenshot\nReady");
    // Menu events take the same handler with this kind of icon, with the flip again coming first.
    activate(m_delay);
    EXPECT_THAT(m_clicks, ElementsAre("delay=off"));
}

}  // namespace
}  // namespace tavelmorn::linux_backend
