#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace tavelmorn::fakes {

// Hot keys of a fake desktop: registrations, refusals as another program holding a key would
// cause them, and key presses and releases.
class FakeGlobalShortcuts final : public GlobalShortcuts {
  public:
    void set_callback(ShortcutCallback callback) override { m_callback = std::move(callback); }
    std::expected<void, ShortcutError> register_shortcut(const Shortcut& shortcut) override;
    std::expected<void, ShortcutError> unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) override;

    // Another program holds the shortcut: registering it fails with this text, by default the one
    // a desktop gives ("Alt+Shift+Digit2 is already taken by another program").
    void refuse(const Shortcut& shortcut, std::string error_text);
    void refuse(const Shortcut& shortcut);
    // The keys go down (and up again): the callback sees a press and a release, but only for a
    // registered shortcut. A held key gives one press: a press while the keys are down already is
    // dropped, and so is a release while they are up.
    void press(const Shortcut& shortcut);
    void release(const Shortcut& shortcut);
    void tap(const Shortcut& shortcut);

    bool has_callback() const { return static_cast<bool>(m_callback); }
    std::vector<Shortcut> registered() const { return m_registered; }
    // "register Alt+Shift+Digit1", "unregister Escape", ... in call order.
    std::vector<std::string> calls;
    std::optional<std::string> fail_unregister;

  private:
    ShortcutCallback m_callback;
    std::vector<Shortcut> m_registered;
    std::vector<Shortcut> m_down;
    std::vector<std::pair<Shortcut, std::string>> m_refused;
};

// "Alt+Shift+Digit1", "Escape".
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace tavelmorn::fakes
