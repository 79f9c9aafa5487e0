#include "capture/preview_window.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>
#include <utility>
#include <variant>

#include "capture/capture_flow.h"
#include "capture/capture_host.h"
#include "capture/capture_shared.h"
#include "capture/capture_windows.h"
#include "config/app_config.h"

namespace tavelmorn {

namespace {

constexpr LogicalSize k_preview_inner_size{760.0, 600.0};

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte is %XX.
std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '*' || c == '-' || c == '.' || c == '_';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

WindowOptions preview_window_options(const std::string& url, const std::string& title) {
    WindowOptions options;
    options.label = k_preview_label;
    options.url = url;
    options.title = title;
    options.inner_size = k_preview_inner_size;
    options.center = true;
    options.focused = true;
    return options;
}

void set_phase(AppHandle& app, CapturePhase phase) {
    app.state<CaptureShared>().capture.lock()->phase = phase;
}

void emit_preview_state(AppHandle& app) {
    (void)app.shell().emit_to(k_preview_label, k_preview_state_event, "null");
}

}  // namespace

std::string preview_scale_text(double scale) {
    // Fixed notation without a precision is the shortest text that reads back to the same value.
    std::array<char, 400> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), scale, std::chars_format::fixed);
    if (ec != std::errc()) return "1";
    return std::string(buffer.data(), end);
}

std::string preview_query(const std::string& id, double scale) {
    return fmt::format("id={}&scale={}", form_urlencode(id), form_urlencode(preview_scale_text(scale)));
}

void open_preview_window(AppHandle& app, const std::string& id, double scale, std::vector<std::uint8_t> png) {
    close_countdown_windows(app);
    const std::string url = fmt::format("preview.html?{}", preview_query(id, scale));

    std::optional<PreviewEntry> replaced;
    {
        // The entry exists before the window, so the page's first image request finds it.
        auto entry = app.state<CaptureShared>().preview_entry.lock();
        replaced = std::move(*entry);
        *entry = PreviewEntry{id, PreviewPending{std::move(png), std::nullopt}};
    }
    replaced.reset();

    Shell& shell = app.shell();
    if (auto built = shell.build_window(preview_window_options(url, app.config().product_name)); !built) {
        std::optional<PreviewEntry> removed;
        {
            auto entry = app.state<CaptureShared>().preview_entry.lock();
            removed = std::move(*entry);
            entry->reset();
        }
        removed.reset();
        capture_host(app).set_status(fmt::format("Error: preview: {}", built.error().message));
        return;
    }
    // The shell keeps the handler for the window's lifetime; a strong handle there would keep the
    // application alive through its own window list.
    WeakAppHandle weak = app.weak();
    (void)shell.on_window_event(k_preview_label, [weak, id](const WindowEvent& event) {
        if (auto app = weak.lock()) on_preview_window_event(*app, id, event);
    });
    (void)shell.set_focus(k_preview_label);
}

void capture_saved(AppHandle& app, SavedCapture saved) {
    close_countdown_windows(app);
    const std::string id = saved.record.id;
    capture_host(app).set_status(
        saved.clipboard_error ? fmt::format("Error: clipboard: {}. Saved {}.png", *saved.clipboard_error, id)
                              : fmt::format("Saved {}.png, copied to the clipboard", id));

    bool stored = false;
    PreviewSave dropped;
    {
        auto entry = app.state<CaptureShared>().preview_entry.lock();
        if (entry->has_value() && (*entry)->id == id) {
            dropped =
                std::exchange((*entry)->save, PreviewSaved{std::make_unique<SavedCapture>(std::move(saved))});
            stored = true;
        }
    }
    dropped = PreviewPending{};

    set_phase(app, stored ? CapturePhase::Preview : CapturePhase::Idle);
    // Not stored: the preview was closed or never opened; the pair is on disk and the clipboard
    // copy was already attempted, so the saved capture simply goes.
    if (stored) emit_preview_state(app);
}

void capture_failed(AppHandle& app, const CaptureFailure& failure) {
    bool pending = false;
    {
        auto entry = app.state<CaptureShared>().preview_entry.lock();
        if (entry->has_value()) {
            // A pending entry is taken to be the failing capture's: only its own job can end it.
            if (auto* save = std::get_if<PreviewPending>(&(*entry)->save)) {
                save->failed = failure.message;
                pending = true;
            }
        }
    }
    if (!pending) {
        fail_capture(app, failure.message);
        return;
    }
    set_phase(app, CapturePhase::Preview);
    capture_host(app).set_status(fmt::format("Error: {}", failure.message));
    emit_preview_state(app);
}

void on_preview_window_event(AppHandle& app, const std::string& id, const WindowEvent& event) {
    if (event.kind != WindowEventKind::Destroyed) return;
    std::optional<PreviewEntry> taken;
    {
        auto entry = app.state<CaptureShared>().preview_entry.lock();
        if (entry->has_value() && (*entry)->id == id) {
            taken = std::move(*entry);
            entry->reset();
        }
    }
    // An older window's end leaves a newer capture's entry and phase alone.
    if (!taken) return;
    {
        auto state = app.state<CaptureShared>().capture.lock();
        if (state->phase == CapturePhase::Preview) state->phase = CapturePhase::Idle;
    }
    taken.reset();
}

}  // namespace tavelmorn
