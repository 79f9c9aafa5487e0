#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "platform/global_shortcuts.h"
#include "record/capture.h"

namespace tavelmorn {

struct CaptureHotkey {
    CaptureMode mode = CaptureMode::Region;
    Shortcut shortcut;
    // "Alt+Shift+1".
    std::string label;
};

struct HotkeyTriple {
    CaptureMode mode;
    KeyCode key;
    int digit;
};

std::vector<CaptureHotkey> build_capture_hotkeys(Modifier modifiers, const std::string& modifier_text,
                                                 const std::array<HotkeyTriple, 3>& triples);
// Alt+Shift+1 region, Alt+Shift+2 window, Alt+Shift+3 screen, in this order.
const std::vector<CaptureHotkey>& capture_hotkeys();
// No modifiers, key Escape.
Shortcut escape_shortcut();

// Registers the three capture shortcuts and stores "Hotkey not available: {}" in hotkey_warning
// when any was refused; returns the warning, empty when all were registered.
std::string register_capture_hotkeys(AppHandle& app);
// The component's callback, on any thread: a press posts handle_shortcut, a release does nothing.
void on_global_shortcut(AppHandle& app, const Shortcut& shortcut, ShortcutState state);
// Main thread: Escape ends a selection or countdown; a capture shortcut asks start_capture.
void handle_shortcut(AppHandle& app, const Shortcut& shortcut);
// Registers Escape exactly while the phase is SelectingRegion or Countdown. Main thread.
void sync_escape_shortcut(AppHandle& app);

}  // namespace tavelmorn
