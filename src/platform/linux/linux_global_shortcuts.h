#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/global_shortcuts.h"

namespace tavelmorn::linux_backend {

// System-wide hot keys on X11: a passive key grab on the root window for every shortcut, on a
// connection of its own whose events the GLib main loop reads, so the callback runs on the thread
// that runs the default main context (the main thread).
//
// A grab exists once for every state of Caps Lock and Num Lock, since the X server compares the
// whole modifier state. A grab another client holds already is refused by the server (BadAccess):
// the registration fails with a text and leaves no partial grab behind. Key auto-repeat gives one
// press: the connection asks for detectable auto-repeat, and a press of a shortcut that is down
// already is dropped.
class LinuxGlobalShortcuts final : public GlobalShortcuts {
  public:
    // DISPLAY when the name is empty.
    static std::expected<std::unique_ptr<LinuxGlobalShortcuts>, std::string> create(
        const std::string& display_name = "");
    ~LinuxGlobalShortcuts() override;

    void set_callback(ShortcutCallback callback) override;
    std::expected<void, ShortcutError> register_shortcut(const Shortcut& shortcut) override;
    std::expected<void, ShortcutError> unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) override;

    struct Native;

  private:
    explicit LinuxGlobalShortcuts(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

// "Alt+Shift+Digit2", "Escape": how the backend's texts name a shortcut.
std::string shortcut_display_text(const Shortcut& shortcut);

}  // namespace tavelmorn::linux_backend
