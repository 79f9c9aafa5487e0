/*
 * Takes the program's windows off the screen for a capture and puts them back, carrying a record
 * of what was hidden from the first step to the second. The region freeze captures all monitors
 * between the two steps, joins the pixels with their stamp, and posts success or error alike to
 * the main thread.
 */
#include "capture/window_hiding.h"

#include "capture/capture_flow.h"
#include "capture/capture_sources.h"

namespace tavelmorn {

HiddenWindows hide_own_windows(AppHandle& app) {
    Shell& shell = app.shell();
    HiddenWindows hidden;
    hidden.labels = shell.window_labels();
    // Visibility must be read before the loop below hides the windows, or settings would look
    // hidden and not come back.
    for (const auto& label : hidden.labels) {
        if (label == "settings") {
            // A failed query counts as not visible.
            const auto visible = shell.is_visible(label);
            hidden.settings_was_visible = visible.has_value() && *visible;
            break;
        }
    }
    for (const auto& label : hidden.labels) {
        (void)shell.hide(label);
        (void)shell.set_content_protection(label, ContentProtection::On);
    }
    return hidden;
}

void restore_own_windows(AppHandle& app, const HiddenWindows& hidden) {
    Shell& shell = app.shell();
    for (const auto& label : hidden.labels) (void)shell.set_content_protection(label, ContentProtection::Off);
    if (hidden.settings_was_visible) (void)shell.show("settings");
}

void freeze_for_region(AppHandle& app, std::uint64_t generation) {
    auto [stamp, frozen] =
        with_own_windows_hidden(app, [&] { return freeze_all_monitors(app.screen_capture(), app.system()); });
    FreezeResult result = frozen ? FreezeResult(FrozenMonitors{std::move(*frozen), std::move(stamp)})
                                 : FreezeResult(std::unexpected(std::move(frozen.error())));
    // The lambda is mutable because a captured result that is const could not be moved on.
    post_to_main(app, [app, result = std::move(result), generation]() mutable {
        region_frozen_task(app, std::move(result), generation);
    });
}

}  // namespace tavelmorn
