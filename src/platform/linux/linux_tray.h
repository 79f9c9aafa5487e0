#pragma once

#include <memory>
#include <optional>
#include <string>

#include "image/geometry.h"
#include "platform/tray.h"

// GTK's spelling, so that this header does not pull in GTK.
typedef struct _GtkWidget GtkWidget;

namespace tavelmorn::linux_backend {

// Where the icon shows.
enum class TrayKind : std::uint8_t {
    // A StatusNotifier item through AppIndicator, for desktops whose panel hosts such items.
    StatusNotifier,
    // A GtkStatusIcon in an XEmbed system tray (the freedesktop tray protocol of older panels).
    XEmbed,
};

// Whether a StatusNotifier host is registered on the session bus now.
bool status_notifier_host_present();

class LinuxTrayMenuItem final : public TrayMenuItem {
  public:
    struct Native;
    explicit LinuxTrayMenuItem(std::unique_ptr<Native> native);
    ~LinuxTrayMenuItem() override;

    const std::string& id() const override;
    TrayResult<void> set_text(const std::string& text) override;
    TrayResult<void> set_enabled(bool enabled) override;
    TrayResult<void> set_checked(bool checked) override;
    TrayResult<bool> is_checked() override;

    MenuEntryKind kind() const;
    // The menu item's widget (tests read its state and activate it as a click does).
    GtkWidget* widget() const;

  private:
    std::unique_ptr<Native> m_native;
};

class LinuxTrayMenu final : public TrayMenu {
  public:
    struct Native;
    explicit LinuxTrayMenu(std::unique_ptr<Native> native);
    ~LinuxTrayMenu() override;
    GtkWidget* widget() const;

  private:
    std::unique_ptr<Native> m_native;
};

class LinuxTrayIcon final : public TrayIcon {
  public:
    struct Native;
    explicit LinuxTrayIcon(std::unique_ptr<Native> native);
    ~LinuxTrayIcon() override;
    TrayResult<void> set_tooltip(const std::string& tooltip) override;

    TrayKind kind() const;
    // XEmbed: the tray has taken the icon in. StatusNotifier: always false.
    bool embedded() const;
    // The tooltip as the icon holds it (the StatusNotifier item's title).
    std::string tooltip() const;
    // XEmbed: where the tray shows the icon, in screen pixels.
    std::optional<Bounds> screen_area() const;
    // The menu's widget.
    GtkWidget* menu_widget() const;

  private:
    std::unique_ptr<Native> m_native;
};

// The notification area on GTK: the icon goes to a StatusNotifier host when the session has one,
// else into the XEmbed tray. Main thread only, after GTK has been initialised.
//
// The menu entries are GTK menu items; a check item flips its mark before the menu-event handler
// runs (GTK toggles it in the item's own activate handler, which runs first).
class LinuxTrayHost final : public TrayHost {
  public:
    // The application's id names the StatusNotifier item and its icon file.
    explicit LinuxTrayHost(std::string application_id = "tavelmorn-screenshot");
    ~LinuxTrayHost() override;

    TrayResult<std::shared_ptr<TrayMenuItem>> create_item(const MenuItemOptions& options) override;
    TrayResult<std::shared_ptr<TrayMenu>> create_menu(
        const std::vector<std::shared_ptr<TrayMenuItem>>& entries) override;
    TrayResult<std::shared_ptr<TrayIcon>> create_icon(TrayIconOptions options) override;

    // Forces where the icon goes (tests); by default it follows `status_notifier_host_present`.
    void set_kind(TrayKind kind);

    struct Native;

  private:
    std::shared_ptr<Native> m_native;
};

}  // namespace tavelmorn::linux_backend
