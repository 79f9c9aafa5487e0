/*
 * Puts a menu icon in the desktop's tray, as a StatusNotifier item through AppIndicator or as an
 * XEmbed icon through GtkStatusIcon. A caller makes items with LinuxTrayHost, a menu from those
 * items, and an icon from that menu; create_icon picks the kind by asking the session bus for a
 * host, unless one was forced. A click travels from GTK's activate signal through the MenuEvents
 * object, shared by the host and its icons, to the handler given to create_icon. The icon keeps
 * its menu alive, and the menu its items. GTK is called on the caller's thread, so use the GTK
 * main thread.
 */
#include "platform/linux/linux_tray.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/linux/gtk_object.h"

namespace tavelmorn::linux_backend {
namespace {

// The one menu-event handler of the icon, reached by every item of the host. Items outlive nothing:
// a click after the icon is gone reaches an empty handler.
struct MenuEvents {
    MenuEventHandler handler;
};

// Belongs to one signal connection. The weak pointer keeps a menu item from holding the handler
// alive after the host and its icons are gone.
struct ActivateData {
    std::weak_ptr<MenuEvents> events;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* activate = static_cast<ActivateData*>(data);
    std::shared_ptr<MenuEvents> events = activate->events.lock();
    if (!events || !events->handler) return;
    // A copy: the handler may replace the icon (and with it the handler) while it runs.
    MenuEventHandler handler = events->handler;
    handler(activate->id);
}

// GLib calls this when the connection's closure is released, so the data lives as long as the
// handler can still be called.
void free_activate_data(gpointer data, GClosure*) {
    delete static_cast<ActivateData*>(data);
}

// Decodes the bytes in memory; on failure the result is empty and error holds the reason.
GPtr<GdkPixbuf> pixbuf_from_png(const std::vector<std::uint8_t>& png, std::string& error) {
    GPtr<GdkPixbufLoader> loader =
        GPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) {
        error = "the PNG loader is missing";
        return {};
    }
    GErrorOut write_error;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), write_error.out()) != 0;
    // GdkPixbufLoader has to be closed before its last reference goes, even after a failed write.
    // Closing can also be the first step to notice a truncated image, so it has its own error, and
    // the write error is preferred as the earlier cause.
    GErrorOut close_error;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out()) != 0;
    if (!written || !closed) {
        error = "the tray icon is not a readable PNG: " +
                (write_error.failed() ? write_error.message() : close_error.message());
        return {};
    }
    // The pixbuf belongs to the loader, which is released on return, so a reference of its own is
    // taken.
    return GPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// A folder of this process's own (0700) that holds the icon file the StatusNotifier host loads by
// name; removed with the icon.
class IconFolder {
  public:
    static std::optional<IconFolder> create(const std::string& name, const std::vector<std::uint8_t>& png,
                                            std::string& error) {
        GErrorOut folder_error;
        GCharOwner folder(g_dir_make_tmp("tavelmorn-tray-XXXXXX", folder_error.out()));
        if (!folder) {
            error = "no folder for the tray icon: " + folder_error.message();
            return std::nullopt;
        }
        // Made before the file is written, so that each failing return below removes the folder
        // again through the destructor.
        IconFolder result(folder.get(), name);
        std::ofstream file(result.file(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // Closing flushes the buffered bytes, so the check below also catches a write that fails
        // only at that point, such as on a full disk.
        file.close();
        if (!file) {
            error = "the tray icon could not be written to " + result.file();
            return std::nullopt;
        }
        return result;
    }
    // The source's folder is set to empty explicitly, because a plain string move does not promise
    // that. Otherwise the moved-from object's destructor could delete the folder its successor
    // still uses.
    IconFolder(IconFolder&& other) noexcept
        : m_folder(std::exchange(other.m_folder, std::string())), m_name(std::move(other.m_name)) {}
    IconFolder(const IconFolder&) = delete;
    IconFolder& operator=(const IconFolder&) = delete;
    IconFolder& operator=(IconFolder&&) = delete;
    ~IconFolder() {
        // An empty folder marks a moved-from object, which has nothing to remove.
        if (m_folder.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    const std::string& folder() const { return m_folder; }
    std::string file() const { return m_folder + "/" + m_name + ".png"; }

  private:
    IconFolder(std::string folder, std::string name) : m_folder(std::move(folder)), m_name(std::move(name)) {}
    std::string m_folder;
    std::string m_name;
};

}  // namespace

namespace {

// Connects synchronously. Without a session bus the result is empty, which status_notifier_host_on
// takes as no host.
GPtr<GDBusConnection> session_bus() {
    GErrorOut error;
    return GPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

bool status_notifier_host_on(GDBusConnection* bus) {
    if (bus == nullptr) return false;
    GErrorOut call_error;
    // Blocks for up to 2000 ms. The watcher is not started for the sake of the question, so a
    // desktop without one gives an error reply and counts as having no host.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, call_error.out());
    if (reply == nullptr) return false;
    // Properties.Get wraps the value in a variant, so its type is checked before it is read as a
    // boolean. Unpacking it yields a second reference, released separately from the reply.
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool present = boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) &&
                         g_variant_get_boolean(boxed) != 0;
    if (boxed != nullptr) g_variant_unref(boxed);
    g_variant_unref(reply);
    return present;
}

}  // namespace

// Takes the bus only for this one question, and the answer holds only for the moment: a host may
// appear or leave later. An icon does not use this function but keeps the connection it asked
// with.
bool status_notifier_host_present() {
    return status_notifier_host_on(session_bus().get());
}

// ---- items

struct LinuxTrayMenuItem::Native {
    std::string id;
    MenuEntryKind kind = MenuEntryKind::Normal;
    GPtr<GtkWidget> widget;
    // Connection id that set_checked blocks while it changes the mark; it stays 0 for a separator,
    // which has no connection.
    gulong activate_handler = 0;
};

LinuxTrayMenuItem::LinuxTrayMenuItem(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
LinuxTrayMenuItem::~LinuxTrayMenuItem() = default;

const std::string& LinuxTrayMenuItem::id() const {
    return m_native->id;
}
MenuEntryKind LinuxTrayMenuItem::kind() const {
    return m_native->kind;
}
GtkWidget* LinuxTrayMenuItem::widget() const {
    return m_native->widget.get();
}

TrayResult<void> LinuxTrayMenuItem::set_text(const std::string& text) {
    if (m_native->kind == MenuEntryKind::Separator)
        return std::unexpected(TrayError{"a separator has no text"});
    // Plain text: an underscore is shown, never taken as a mnemonic.
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(m_native->widget.get()), FALSE);
    gtk_menu_item_set_label(GTK_MENU_ITEM(m_native->widget.get()), text.c_str());
    return {};
}

// Works for each kind of entry, separators included, since sensitivity belongs to any GTK widget.
TrayResult<void> LinuxTrayMenuItem::set_enabled(bool enabled) {
    gtk_widget_set_sensitive(m_native->widget.get(), enabled ? TRUE : FALSE);
    return {};
}

TrayResult<void> LinuxTrayMenuItem::set_checked(bool checked) {
    if (m_native->kind != MenuEntryKind::Check) return std::unexpected(TrayError{"not a check item"});
    // GTK sets the mark by activating the item; setting it is no click, so the menu-event handler
    // is held back meanwhile.
    GtkWidget* widget = m_native->widget.get();
    g_signal_handler_block(widget, m_native->activate_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked ? TRUE : FALSE);
    g_signal_handler_unblock(widget, m_native->activate_handler);
    return {};
}

// Reads the mark from the widget, because GTK toggles it on a user's click without telling this
// class.
TrayResult<bool> LinuxTrayMenuItem::is_checked() {
    if (m_native->kind != MenuEntryKind::Check) return std::unexpected(TrayError{"not a check item"});
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(m_native->widget.get())) != 0;
}

// ---- menu

struct LinuxTrayMenu::Native {
    GPtr<GtkWidget> menu;
    // Holds the items for as long as the menu, so a caller may drop its own pointers after
    // create_menu.
    std::vector<std::shared_ptr<TrayMenuItem>> entries;
};

LinuxTrayMenu::LinuxTrayMenu(std::unique_ptr<Native> native) : m_native(std::move(native)) {}
LinuxTrayMenu::~LinuxTrayMenu() {
    // Destroying the menu destroys the items packed in it too; their own references only keep the
    // widget memory valid until they are released.
    if (m_native->menu) gtk_widget_destroy(m_native->menu.get());
}
GtkWidget* LinuxTrayMenu::widget() const {
    return m_native->menu.get();
}

// ---- icon

struct LinuxTrayIcon::Native {
    // GIO keeps the session bus only while someone holds it. AppIndicator and its menu server fetch
    // it asynchronously just after the host check; had that check dropped the last reference, a
    // fetch racing the connection's disposal gets no connection and the item never registers. The
    // icon holds the bus for its whole life (declared first, so released after the indicator).
    GPtr<GDBusConnection> session_bus;
    // Decides which of the two is set: indicator for StatusNotifier, status_icon for any other
    // kind. The methods test those pointers and not this field.
    TrayKind kind = TrayKind::XEmbed;
    std::shared_ptr<MenuEvents> events;
    // Kept here because the toolkit callbacks open this menu at any time during the icon's life.
    std::shared_ptr<TrayMenu> menu;
    GPtr<GtkStatusIcon> status_icon;
    GPtr<AppIndicator> indicator;
    std::optional<IconFolder> icon_folder;
    std::string tooltip;
    gulong popup_handler = 0;
    gulong activate_handler = 0;

    // The unchecked cast rests on create_icon, which refuses a menu that is not a LinuxTrayMenu.
    GtkMenu* gtk_menu() const { return GTK_MENU(static_cast<const LinuxTrayMenu&>(*menu).widget()); }
};

namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_status_icon_popup(GtkStatusIcon* icon, guint button, guint activate_time, gpointer data) {
    auto* native = static_cast<LinuxTrayIcon::Native*>(data);
    // The position function gets the icon as its user data, so the menu opens beside the icon and
    // not at the pointer.
    gtk_menu_popup(native->gtk_menu(), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                   activate_time);
}

void on_status_icon_activate(GtkStatusIcon* icon, gpointer data) {
    // A left click opens the menu as well: the icon has no action of its own.
    on_status_icon_popup(icon, 1, gtk_get_current_event_time(), data);
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

LinuxTrayIcon::LinuxTrayIcon(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

LinuxTrayIcon::~LinuxTrayIcon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (m_native->status_icon) {
        // Both callbacks hold a raw pointer to Native, which is freed right after this body, so
        // they are cut off before the icon is hidden.
        g_signal_handler_disconnect(m_native->status_icon.get(), m_native->popup_handler);
        g_signal_handler_disconnect(m_native->status_icon.get(), m_native->activate_handler);
        gtk_status_icon_set_visible(m_native->status_icon.get(), FALSE);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (m_native->indicator)
        app_indicator_set_status(m_native->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    if (m_native->events) m_native->events->handler = nullptr;
}

TrayResult<void> LinuxTrayIcon::set_tooltip(const std::string& tooltip) {
    m_native->tooltip = tooltip;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (m_native->status_icon) gtk_status_icon_set_tooltip_text(m_native->status_icon.get(), tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    // AppIndicator has no tooltip of its own; hosts show the item's title in its place.
    if (m_native->indicator) app_indicator_set_title(m_native->indicator.get(), tooltip.c_str());
    return {};
}

TrayKind LinuxTrayIcon::kind() const {
    return m_native->kind;
}

// Only an XEmbed icon can tell; a StatusNotifier icon answers false even while a host shows it.
bool LinuxTrayIcon::embedded() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return m_native->status_icon && gtk_status_icon_is_embedded(m_native->status_icon.get()) != 0;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

std::string LinuxTrayIcon::tooltip() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (m_native->status_icon) {
        // GTK returns a newly allocated string here, which needs an owner; the indicator's title
        // further down is borrowed and only copied.
        GCharOwner shown(gtk_status_icon_get_tooltip_text(m_native->status_icon.get()));
        return shown ? std::string(shown.get()) : std::string();
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    const gchar* title = m_native->indicator ? app_indicator_get_title(m_native->indicator.get()) : nullptr;
    return title != nullptr ? std::string(title) : std::string();
}

// Empty for a StatusNotifier icon, whose place is known only to the host, and also when GTK cannot
// give the geometry.
std::optional<Bounds> LinuxTrayIcon::screen_area() const {
    if (!m_native->status_icon) return std::nullopt;
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!gtk_status_icon_get_geometry(m_native->status_icon.get(), nullptr, &area, nullptr))
        return std::nullopt;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return Bounds{area.x, area.y, static_cast<std::uint32_t>(area.width),
                  static_cast<std::uint32_t>(area.height)};
}

GtkWidget* LinuxTrayIcon::menu_widget() const {
    return GTK_WIDGET(m_native->gtk_menu());
}

// ---- host

struct LinuxTrayHost::Native {
    std::string application_id;
    // Empty means that create_icon asks the session bus. A value set here affects icons made
    // afterwards, not existing ones.
    std::optional<TrayKind> forced_kind;
    // Made with the host, before any icon, so that items created first can already point to it;
    // the handler is filled in by create_icon.
    std::shared_ptr<MenuEvents> events = std::make_shared<MenuEvents>();
};

LinuxTrayHost::LinuxTrayHost(std::string application_id) : m_native(std::make_shared<Native>()) {
    m_native->application_id = std::move(application_id);
}
LinuxTrayHost::~LinuxTrayHost() = default;

void LinuxTrayHost::set_kind(TrayKind kind) {
    m_native->forced_kind = kind;
}

TrayResult<std::shared_ptr<TrayMenuItem>> LinuxTrayHost::create_item(const MenuItemOptions& options) {
    auto native = std::make_unique<LinuxTrayMenuItem::Native>();
    native->id = options.id;
    native->kind = options.kind;
    GtkWidget* widget = nullptr;
    switch (options.kind) {
        case MenuEntryKind::Normal:
            widget = gtk_menu_item_new_with_label(options.text.c_str());
            break;
        case MenuEntryKind::Check:
            widget = gtk_check_menu_item_new_with_label(options.text.c_str());
            // Set before the activate signal is connected, since GTK emits that signal when the
            // mark changes and the initial state is no click.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), options.checked ? TRUE : FALSE);
            break;
        case MenuEntryKind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
    }
    if (widget == nullptr)
        return std::unexpected(TrayError{"GTK could not make the menu item " + options.id});
    // A new widget starts with a floating reference. Sinking it gives an owned one, which adopt
    // takes over, so the item survives whether or not it is ever put in a menu.
    native->widget = GPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(widget)));
    gtk_widget_set_sensitive(widget, options.enabled ? TRUE : FALSE);
    if (options.kind != MenuEntryKind::Separator) {
        // A separator is left unconnected. For the others the connection owns the new ActivateData
        // and frees it through free_activate_data.
        native->activate_handler = g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                                                         new ActivateData{m_native->events, options.id},
                                                         free_activate_data, static_cast<GConnectFlags>(0));
    }
    gtk_widget_show(widget);
    return std::make_shared<LinuxTrayMenuItem>(std::move(native));
}

TrayResult<std::shared_ptr<TrayMenu>> LinuxTrayHost::create_menu(
    const std::vector<std::shared_ptr<TrayMenuItem>>& entries) {
    auto native = std::make_unique<LinuxTrayMenu::Native>();
    native->menu = GPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const std::shared_ptr<TrayMenuItem>& entry : entries) {
        // A null entry gives a null result here as well and is refused with the same error as a
        // foreign one.
        auto* item = dynamic_cast<LinuxTrayMenuItem*>(entry.get());
        if (item == nullptr) return std::unexpected(TrayError{"the menu entry was not made by this tray"});
        // A GTK widget has a single parent. This also catches an item listed twice in entries: the
        // first pass gives it a parent, and the second finds it.
        if (gtk_widget_get_parent(item->widget()) != nullptr) {
            return std::unexpected(TrayError{"the menu entry " + item->id() + " is in another menu already"});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(native->menu.get()), item->widget());
    }
    native->entries = entries;
    return std::make_shared<LinuxTrayMenu>(std::move(native));
}

TrayResult<std::shared_ptr<TrayIcon>> LinuxTrayHost::create_icon(TrayIconOptions options) {
    if (!options.menu || dynamic_cast<LinuxTrayMenu*>(options.menu.get()) == nullptr) {
        return std::unexpected(TrayError{"the tray icon needs a menu of this tray"});
    }
    std::string error;
    // Decoded for both kinds, although only the XEmbed icon draws from the pixbuf; a broken PNG
    // thus fails here before a StatusNotifier folder is made.
    GPtr<GdkPixbuf> pixbuf = pixbuf_from_png(options.icon.png, error);
    if (!pixbuf) return std::unexpected(TrayError{error});

    auto native = std::make_unique<LinuxTrayIcon::Native>();
    native->events = m_native->events;
    native->menu = options.menu;
    native->session_bus = session_bus();
    // A kind forced through set_kind wins. The host check runs either way, because value_or
    // evaluates its argument first.
    native->kind = m_native->forced_kind.value_or(
        status_notifier_host_on(native->session_bus.get()) ? TrayKind::StatusNotifier : TrayKind::XEmbed);
    if (native->kind == TrayKind::StatusNotifier) {
        std::optional<IconFolder> folder =
            IconFolder::create(m_native->application_id, options.icon.png, error);
        if (!folder) return std::unexpected(TrayError{error});
        native->icon_folder.emplace(std::move(*folder));
        // The application id serves as both the indicator's id and its icon name, and the folder
        // is the search path. The name has to match the file IconFolder wrote: the id demo finds
        // demo.png.
        native->indicator = GPtr<AppIndicator>::adopt(app_indicator_new_with_path(
            m_native->application_id.c_str(), m_native->application_id.c_str(),
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, native->icon_folder->folder().c_str()));
        if (!native->indicator) return std::unexpected(TrayError{"AppIndicator could not make the icon"});
        // The menu goes in before the status turns active, since AppIndicator needs a menu to show
        // the item.
        app_indicator_set_menu(native->indicator.get(), native->gtk_menu());
        app_indicator_set_status(native->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        native->status_icon = GPtr<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
        if (!native->status_icon) return std::unexpected(TrayError{"GTK could not make the tray icon"});
        gtk_status_icon_set_title(native->status_icon.get(), options.tooltip.c_str());
        // The callbacks get the address of Native itself. Moving the unique_ptr into the icon
        // below leaves that address unchanged, so the pointer holds until the destructor
        // disconnects them.
        native->popup_handler = g_signal_connect(native->status_icon.get(), "popup-menu",
                                                 G_CALLBACK(on_status_icon_popup), native.get());
        native->activate_handler = g_signal_connect(native->status_icon.get(), "activate",
                                                    G_CALLBACK(on_status_icon_activate), native.get());
        gtk_status_icon_set_visible(native->status_icon.get(), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // From here on nothing returns an error. The tooltip is set through the finished icon, so one
    // method covers both kinds.
    auto icon = std::make_shared<LinuxTrayIcon>(std::move(native));
    (void)icon->set_tooltip(options.tooltip);
    // Installed last, so a call that failed above leaves the host's earlier handler as it was.
    // Items made before this icon reach the new handler through the shared MenuEvents.
    m_native->events->handler = std::move(options.on_menu_event);
    return icon;
}

}  // namespace tavelmorn::linux_backend
