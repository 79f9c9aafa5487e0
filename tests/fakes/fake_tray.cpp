/*
 * Builds menu items, menus and an icon in memory and lets a test read them back or click them. The
 * host hands out shared objects and keeps its own references to the items and the latest icon, so
 * a later change through an item shows in what the test reads. Scripted failures are checked
 * before any state changes, so a failed call leaves everything as it was. Listing entries, reading
 * the tooltip and clicking need an icon to have been created first.
 */
#include "fakes/fake_tray.h"

namespace tavelmorn::fakes {

TrayResult<void> FakeMenuItem::set_text(const std::string& text) {
    if (fail_updates) return std::unexpected(TrayError{*fail_updates});
    options.text = text;
    return {};
}

TrayResult<void> FakeMenuItem::set_enabled(bool enabled) {
    if (fail_updates) return std::unexpected(TrayError{*fail_updates});
    options.enabled = enabled;
    return {};
}

TrayResult<void> FakeMenuItem::set_checked(bool checked) {
    if (fail_updates) return std::unexpected(TrayError{*fail_updates});
    options.checked = checked;
    return {};
}

TrayResult<bool> FakeMenuItem::is_checked() {
    if (fail_is_checked) return std::unexpected(TrayError{*fail_is_checked});
    return options.checked;
}

TrayResult<void> FakeTrayIcon::set_tooltip(const std::string& tooltip) {
    if (fail_tooltip) return std::unexpected(TrayError{*fail_tooltip});
    options.tooltip = tooltip;
    return {};
}

TrayResult<std::shared_ptr<TrayMenuItem>> FakeTrayHost::create_item(const MenuItemOptions& options) {
    // The script is not used up, so a retry with the same id fails again until the test removes
    // it.
    if (auto it = fail_item.find(options.id); it != fail_item.end())
        return std::unexpected(TrayError{it->second});
    auto item = std::make_shared<FakeMenuItem>(options);
    created_items.push_back(item);
    return item;
}

TrayResult<std::shared_ptr<TrayMenu>> FakeTrayHost::create_menu(
    const std::vector<std::shared_ptr<TrayMenuItem>>& entries) {
    if (fail_menu) return std::unexpected(TrayError{*fail_menu});
    auto menu = std::make_shared<FakeTrayMenu>();
    menu->entries = entries;
    return menu;
}

TrayResult<std::shared_ptr<TrayIcon>> FakeTrayHost::create_icon(TrayIconOptions options) {
    if (fail_icon) return std::unexpected(TrayError{*fail_icon});
    icon = std::make_shared<FakeTrayIcon>();
    icon->options = std::move(options);
    return icon;
}

std::vector<MenuItemOptions> FakeTrayHost::entries() const {
    std::vector<MenuItemOptions> out;
    if (!icon) return out;
    // The cast gives null for an icon without a menu as well as for a menu of another type, and
    // both yield an empty list.
    auto menu = std::dynamic_pointer_cast<FakeTrayMenu>(icon->options.menu);
    if (!menu) return out;
    // This cast is unchecked, so each entry must be a non-null FakeMenuItem, as create_item makes
    // them.
    for (const auto& entry : menu->entries) out.push_back(static_cast<FakeMenuItem&>(*entry).options);
    return out;
}

FakeMenuItem* FakeTrayHost::item(const std::string& id) const {
    // When two items share an id, the one created first wins.
    for (const auto& item : created_items)
        if (item->options.id == id && item->options.kind != MenuEntryKind::Separator) return item.get();
    return nullptr;
}

std::string FakeTrayHost::tooltip() const {
    return icon ? icon->options.tooltip : std::string();
}

bool FakeTrayHost::click(const std::string& id) {
    FakeMenuItem* target = item(id);
    if (target == nullptr || !target->options.enabled || !icon) return false;
    // The flip comes first so that a handler asking is_checked() sees the new state: an unchecked
    // item already reads true there.
    if (target->options.kind == MenuEntryKind::Check) target->options.checked = !target->options.checked;
    if (icon->options.on_menu_event) icon->options.on_menu_event(id);
    return true;
}

}  // namespace tavelmorn::fakes
