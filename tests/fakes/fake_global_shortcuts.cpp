/*
 * Keeps the registered shortcuts and the keys held down in two separate lists and calls the
 * callback for the presses and releases a test makes. Registering and unregistering are logged in
 * calls before any check, so failed attempts appear there too. A press needs a registration, but a
 * release only needs the key to be down, so a key can still come up after its shortcut was
 * unregistered.
 */
#include "fakes/fake_global_shortcuts.h"

#include <algorithm>

namespace tavelmorn::fakes {

// The modifiers come in a fixed order however they were combined: Shift and Alt with Digit2 give
// "Alt+Shift+Digit2". With no modifiers only the key name is left.
std::string shortcut_text(const Shortcut& shortcut) {
    std::string text;
    auto has = [&](Modifier m) {
        return (static_cast<std::uint8_t>(shortcut.modifiers) & static_cast<std::uint8_t>(m)) != 0;
    };
    if (has(Modifier::Control)) text += "Ctrl+";
    if (has(Modifier::Alt)) text += "Alt+";
    if (has(Modifier::Shift)) text += "Shift+";
    if (has(Modifier::Super)) text += "Super+";
    return text + key_code_name(shortcut.key);
}

std::expected<void, ShortcutError> FakeGlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    calls.push_back("register " + shortcut_text(shortcut));
    // Refusals are checked before duplicates, and the first one entered for a shortcut supplies
    // the text.
    for (const auto& [refused, text] : m_refused)
        if (refused == shortcut) return std::unexpected(ShortcutError{text});
    if (is_registered(shortcut)) return std::unexpected(ShortcutError{"already registered"});
    m_registered.push_back(shortcut);
    return {};
}

std::expected<void, ShortcutError> FakeGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    calls.push_back("unregister " + shortcut_text(shortcut));
    // A scripted failure leaves the shortcut registered.
    if (fail_unregister) return std::unexpected(ShortcutError{*fail_unregister});
    auto it = std::find(m_registered.begin(), m_registered.end(), shortcut);
    if (it == m_registered.end()) return std::unexpected(ShortcutError{"not registered"});
    m_registered.erase(it);
    return {};
}

bool FakeGlobalShortcuts::is_registered(const Shortcut& shortcut) {
    return std::find(m_registered.begin(), m_registered.end(), shortcut) != m_registered.end();
}

void FakeGlobalShortcuts::refuse(const Shortcut& shortcut, std::string error_text) {
    m_refused.emplace_back(shortcut, std::move(error_text));
}

void FakeGlobalShortcuts::refuse(const Shortcut& shortcut) {
    refuse(shortcut, shortcut_text(shortcut) + " is already taken by another program");
}

void FakeGlobalShortcuts::press(const Shortcut& shortcut) {
    if (!is_registered(shortcut) || std::ranges::find(m_down, shortcut) != m_down.end()) return;
    // Noted before the callback runs, so a repeated press made from inside it is dropped.
    m_down.push_back(shortcut);
    if (m_callback) m_callback(shortcut, ShortcutState::Pressed);
}

void FakeGlobalShortcuts::release(const Shortcut& shortcut) {
    const auto down = std::ranges::find(m_down, shortcut);
    if (down == m_down.end()) return;
    // Cleared even when the shortcut is no longer registered; otherwise its next press would count
    // as a repeat and be dropped.
    m_down.erase(down);
    if (m_callback && is_registered(shortcut)) m_callback(shortcut, ShortcutState::Released);
}

void FakeGlobalShortcuts::tap(const Shortcut& shortcut) {
    press(shortcut);
    release(shortcut);
}

}  // namespace tavelmorn::fakes
