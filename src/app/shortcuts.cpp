/*
 * Ties the keyboard to the capture flow. One table, built on first use, drives both the
 * registration of the capture shortcuts and the matching of a press, so the two cannot drift
 * apart. A press is posted through the shell, then compared with Escape first and the table
 * second. Escape comes and goes with the capture phase, and one phase test decides both its
 * registration and its effect.
 */
#include "app/shortcuts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/state.h"
#include "capture/capture_flow.h"

namespace tavelmorn {
namespace {

bool escape_wanted(CapturePhase phase) {
    return phase == CapturePhase::SelectingRegion || phase == CapturePhase::Countdown;
}

}  // namespace

std::vector<CaptureHotkey> build_capture_hotkeys(Modifier modifiers, const std::string& modifier_text,
                                                 const std::array<HotkeyTriple, 3>& triples) {
    std::vector<CaptureHotkey> hotkeys;
    for (const auto& triple : triples) {
        hotkeys.push_back({triple.mode, Shortcut{modifiers, triple.key},
                           fmt::format("{}+{}", modifier_text, triple.digit)});
    }
    return hotkeys;
}

const std::vector<CaptureHotkey>& capture_hotkeys() {
    static const std::vector<CaptureHotkey> hotkeys =
        build_capture_hotkeys(Modifier::Alt | Modifier::Shift, "Alt+Shift",
                              {{{CaptureMode::Region, KeyCode::Digit1, 1},
                                {CaptureMode::Window, KeyCode::Digit2, 2},
                                {CaptureMode::Monitor, KeyCode::Digit3, 3}}});
    return hotkeys;
}

Shortcut escape_shortcut() {
    return Shortcut{Modifier::None, KeyCode::Escape};
}

std::string register_capture_hotkeys(AppHandle& app) {
    std::vector<std::string> failures;
    for (const auto& hotkey : capture_hotkeys()) {
        if (auto registered = app.global_shortcuts().register_shortcut(hotkey.shortcut); !registered) {
            failures.push_back(fmt::format("{} ({})", hotkey.label, registered.error().message));
        }
    }
    if (failures.empty()) return {};
    // If Alt+Shift+1 and Alt+Shift+3 are refused, both go into one line, each followed by its
    // reason in parentheses. The loop above goes on after a refusal, so Alt+Shift+2 is still
    // tried.
    std::string warning = fmt::format("Hotkey not available: {}", fmt::join(failures, ", "));
    *app.state<State>().hotkey_warning.lock() = warning;
    return warning;
}

void on_global_shortcut(AppHandle& app, const Shortcut& shortcut, ShortcutState state) {
    if (state == ShortcutState::Released) return;
    (void)app.shell().post([app, shortcut]() mutable { handle_shortcut(app, shortcut); });
}

void handle_shortcut(AppHandle& app, const Shortcut& shortcut) {
    if (shortcut == escape_shortcut()) {
        // The guard is a temporary that ends with this statement, so end_capture runs without this
        // lock held. The phase is read now, not at the press, since it may have changed while the
        // call was queued.
        CapturePhase phase = app.state<State>().capture.lock()->phase;
        if (escape_wanted(phase)) end_capture(app);
        return;
    }
    for (const auto& hotkey : capture_hotkeys()) {
        if (hotkey.shortcut == shortcut) {
            start_capture(app, hotkey.mode);
            return;
        }
    }
}

void sync_escape_shortcut(AppHandle& app) {
    bool wanted = escape_wanted(app.state<State>().capture.lock()->phase);
    GlobalShortcuts& shortcuts = app.global_shortcuts();
    // Acts only on a difference, so repeated calls within the same phase change nothing.
    if (shortcuts.is_registered(escape_shortcut()) == wanted) return;
    if (wanted) {
        (void)shortcuts.register_shortcut(escape_shortcut());
    } else {
        (void)shortcuts.unregister_shortcut(escape_shortcut());
    }
}

}  // namespace tavelmorn
