#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tavelmorn {

// Modifier bits of a shortcut. Meta is stored as Super (the component's normalisation).
enum class Modifier : std::uint8_t {
    None = 0,
    Shift = 1,
    Control = 2,
    Alt = 4,
    Super = 8,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
    return static_cast<Modifier>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// A key by its W3C UI Events code.
enum class KeyCode : std::uint8_t {
    Digit1,
    Digit2,
    Digit3,
    Escape,
};

// "Digit1", "Escape", ...
const char* key_code_name(KeyCode key);

struct Shortcut {
    Modifier modifiers = Modifier::None;
    KeyCode key = KeyCode::Escape;

    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState : std::uint8_t {
    Pressed,
    Released,
};

struct ShortcutError {
    std::string message;
    const std::string& text() const { return message; }
};

// Called for every press and release of a registered shortcut, on any thread.
using ShortcutCallback = std::function<void(const Shortcut&, ShortcutState)>;

// System-wide hot keys without key repeat: holding the keys down gives one press.
class GlobalShortcuts {
  public:
    virtual ~GlobalShortcuts() = default;
    virtual void set_callback(ShortcutCallback callback) = 0;
    virtual std::expected<void, ShortcutError> register_shortcut(const Shortcut& shortcut) = 0;
    virtual std::expected<void, ShortcutError> unregister_shortcut(const Shortcut& shortcut) = 0;
    virtual bool is_registered(const Shortcut& shortcut) = 0;
};

}  // namespace tavelmorn
