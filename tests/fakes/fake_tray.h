#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace tavelmorn::fakes {

class FakeMenuItem final : public TrayMenuItem {
  public:
    explicit FakeMenuItem(MenuItemOptions options) : options(std::move(options)) {}
    const std::string& id() const override { return options.id; }
    TrayResult<void> set_text(const std::string& text) override;
    TrayResult<void> set_enabled(bool enabled) override;
    TrayResult<void> set_checked(bool checked) override;
    TrayResult<bool> is_checked() override;

    MenuItemOptions options;
    // Scripted failures of the setters and of the checked-state query.
    std::optional<std::string> fail_updates;
    std::optional<std::string> fail_is_checked;
};

class FakeTrayMenu final : public TrayMenu {
  public:
    std::vector<std::shared_ptr<TrayMenuItem>> entries;
};

class FakeTrayIcon final : public TrayIcon {
  public:
    TrayResult<void> set_tooltip(const std::string& tooltip) override;
    TrayIconOptions options;
    std::optional<std::string> fail_tooltip;
};

// The notification area: what was built, and clicks as a user makes them.
class FakeTrayHost final : public TrayHost {
  public:
    TrayResult<std::shared_ptr<TrayMenuItem>> create_item(const MenuItemOptions& options) override;
    TrayResult<std::shared_ptr<TrayMenu>> create_menu(
        const std::vector<std::shared_ptr<TrayMenuItem>>& entries) override;
    TrayResult<std::shared_ptr<TrayIcon>> create_icon(TrayIconOptions options) override;

    // A click on the item with that id: a check item flips first, then the menu handler runs.
    // False when the menu has no such enabled item.
    bool click(const std::string& id);

    // The menu's entries in display order (of the icon's menu).
    std::vector<MenuItemOptions> entries() const;
    FakeMenuItem* item(const std::string& id) const;
    std::string tooltip() const;

    // Scripted failures: of the item with this id (empty: of separators), of the menu, of the icon.
    std::map<std::string, std::string> fail_item;
    std::optional<std::string> fail_menu;
    std::optional<std::string> fail_icon;

    std::vector<std::shared_ptr<FakeMenuItem>> created_items;
    std::shared_ptr<FakeTrayIcon> icon;
};

}  // namespace tavelmorn::fakes
