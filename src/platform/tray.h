#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavelmorn {

struct TrayError {
    std::string message;
    const std::string& text() const { return message; }
};

template <typename T>
using TrayResult = std::expected<T, TrayError>;

enum class MenuEntryKind : std::uint8_t {
    Normal,
    // Flips its mark before the click reaches the menu-event handler.
    Check,
    Separator,
};

struct MenuItemOptions {
    std::string id;
    MenuEntryKind kind = MenuEntryKind::Normal;
    std::string text;
    bool enabled = true;
    bool checked = false;
};

// One entry of the notification-area menu; its text, enabled and checked state change later.
class TrayMenuItem {
  public:
    virtual ~TrayMenuItem() = default;
    virtual const std::string& id() const = 0;
    virtual TrayResult<void> set_text(const std::string& text) = 0;
    virtual TrayResult<void> set_enabled(bool enabled) = 0;
    virtual TrayResult<void> set_checked(bool checked) = 0;
    virtual TrayResult<bool> is_checked() = 0;
};

class TrayMenu {
  public:
    virtual ~TrayMenu() = default;
};

// The icon in the notification area.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual TrayResult<void> set_tooltip(const std::string& tooltip) = 0;
};

// The image of the icon: a PNG file's bytes.
struct TrayIconImage {
    std::vector<std::uint8_t> png;
};

// Gets the clicked item's id, on the main thread.
using MenuEventHandler = std::function<void(const std::string& item_id)>;

struct TrayIconOptions {
    TrayIconImage icon;
    std::string tooltip;
    std::shared_ptr<TrayMenu> menu;
    MenuEventHandler on_menu_event;
};

// The notification-area facility: builds menu items, menus and the icon. Main thread only.
class TrayHost {
  public:
    virtual ~TrayHost() = default;
    virtual TrayResult<std::shared_ptr<TrayMenuItem>> create_item(const MenuItemOptions& options) = 0;
    virtual TrayResult<std::shared_ptr<TrayMenu>> create_menu(
        const std::vector<std::shared_ptr<TrayMenuItem>>& entries) = 0;
    virtual TrayResult<std::shared_ptr<TrayIcon>> create_icon(TrayIconOptions options) = 0;
};

}  // namespace tavelmorn
