#include "capture/capture_flow.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "capture/capture_host.h"
#include "capture/capture_job.h"
#include "capture/capture_shared.h"
#include "capture/capture_windows.h"
#include "capture/preview_window.h"
#include "image/png.h"
#include "settings/app_settings.h"
#include "settings/save_folder_check.h"

namespace tavelmorn {

namespace {

// How long the countdown window shows before the capture is taken.
constexpr std::chrono::milliseconds k_countdown_time{3000};

Guarded<CaptureState>& capture_state(AppHandle& app) {
    return app.state<CaptureShared>().capture;
}

// The write of a new attempt: generation + 1, the frozen images, stamp and pending region of the
// earlier one released (after the lock), and the attempt's delay, mode and phase. Returns the new
// generation.
std::uint64_t write_attempt(AppHandle& app, bool delay, std::optional<CaptureMode> mode, CapturePhase phase) {
    std::vector<Capture> released;
    std::uint64_t generation = 0;
    {
        auto state = capture_state(app).lock();
        generation = ++state->generation;
        released = std::move(state->frozen);
        state->frozen.clear();
        state->stamp.reset();
        state->pending_region.reset();
        state->delay = delay;
        state->mode = mode;
        state->phase = phase;
    }
    return generation;
}

void start_capture_job_thread(AppHandle& app, CaptureRequest request) {
    app.workers().start(
        [app, request = std::move(request)]() mutable { capture_job_thread(app, std::move(request)); });
}

void start_region_freeze_thread(AppHandle& app, std::uint64_t generation) {
    app.workers().start([app, generation]() mutable { freeze_for_region(app, generation); });
}

void start_countdown_thread(AppHandle& app, std::uint64_t generation) {
    app.workers().start([app, generation]() mutable {
        const std::string label = fmt::format("{}{}", k_countdown_label_prefix, generation);
        ShellResult<void> result = open_countdown_window(app, label);
        post_to_main(app, [app, label, result = std::move(result), generation]() mutable {
            countdown_window_opened(app, label, std::move(result), generation);
        });
    });
}

void start_countdown_timer_thread(AppHandle& app, std::uint64_t generation) {
    app.workers().start([app, generation]() mutable {
        app.workers().sleep_for(k_countdown_time);
        post_to_main(app, [app, generation]() mutable { countdown_elapsed_task(app, generation); });
    });
}

}  // namespace

void post_to_main(AppHandle& app, std::function<void()> task) {
    (void)app.shell().post(std::move(task));
}

void start_capture(AppHandle& app, CaptureMode mode) {
    const Settings settings = load_settings_or_default(app);
    const CapturePhase phase = capture_state(app).lock()->phase;

    switch (phase) {
        case CapturePhase::SelectingRegion:
        case CapturePhase::Countdown:
            // A second request while selecting or counting down cancels, whatever mode it names.
            end_capture(app);
            return;
        case CapturePhase::Idle:
        case CapturePhase::Preview:
            break;
        case CapturePhase::Capturing:
        case CapturePhase::UpdateInstalling:
        default:
            return;
    }

    const CapturePhase next = mode == CaptureMode::Region ? CapturePhase::SelectingRegion
                              : settings.delay            ? CapturePhase::Countdown
                                                          : CapturePhase::Capturing;
    // The preview goes before the save folder is tested; its destroyed event clears its entry.
    if (phase == CapturePhase::Preview) close_window(app, "preview");

    if (auto usable = check_save_folder(settings.save_folder, app.system(), app.file_ops()); !usable) {
        fail_capture(app, usable.error().text());
        return;
    }

    // Every writer of the phase runs on the main thread, so the phase read above still holds.
    const std::uint64_t generation = write_attempt(app, settings.delay, mode, next);
    capture_host(app).sync_escape_shortcut();

    switch (next) {
        case CapturePhase::SelectingRegion:
            start_region_freeze_thread(app, generation);
            break;
        case CapturePhase::Countdown:
            start_countdown_thread(app, generation);
            break;
        default:
            start_capture_job_thread(app, ModeRequest{mode});
            break;
    }
}

void end_capture(AppHandle& app) {
    // An end writes the same fields as a start, with the reset values of delay, mode and phase.
    (void)write_attempt(app, false, std::nullopt, CapturePhase::Idle);
    close_overlay_windows(app);
    close_countdown_windows(app);
    capture_host(app).sync_escape_shortcut();
}

void fail_capture(AppHandle& app, const std::string& message) {
    end_capture(app);
    capture_host(app).set_status(fmt::format("Error: {}", message));
}

void apply_region_selection(AppHandle& app, std::uint64_t m, OverlayPoint from, OverlayPoint to,
                            OverlayView view) {
    // What leaves the state is released only after the lock.
    std::vector<Capture> released;
    std::optional<CaptureStamp> stamp;
    std::optional<Capture> capture;
    std::optional<PixelRect> rect;
    bool delay = false;
    std::uint64_t generation = 0;
    {
        auto state = capture_state(app).lock();
        if (state->phase != CapturePhase::SelectingRegion) return;
        if (m < state->frozen.size()) {
            if (const auto size = png_size(state->frozen[m].png))
                rect = overlay_rect_to_pixels(from, to, view, size->width, size->height);
        }
        stamp = std::move(state->stamp);
        state->stamp.reset();
        if (rect && stamp) {
            capture = std::move(state->frozen[m]);
            released = std::move(state->frozen);
            state->frozen.clear();
            delay = state->delay;
            state->phase = delay ? CapturePhase::Countdown : CapturePhase::Capturing;
            generation = state->generation;
            // After a countdown the region is captured again, live, with a new stamp.
            if (delay) state->pending_region = PendingRegion{capture->monitor_id, *rect};
        }
    }
    released.clear();
    if (!rect || !stamp) {
        // A click without a drag, or a selection on a monitor that was not frozen.
        end_capture(app);
        return;
    }

    close_overlay_windows(app);
    capture_host(app).sync_escape_shortcut();
    if (delay) {
        capture.reset();
        stamp.reset();
        start_countdown_thread(app, generation);
    } else {
        start_capture_job_thread(app, FrozenRequest{std::move(*stamp), std::move(*capture), *rect});
    }
}

void countdown_elapsed(AppHandle& app, std::uint64_t generation) {
    CaptureRequest request;
    {
        auto state = capture_state(app).lock();
        if (state->generation != generation || state->phase != CapturePhase::Countdown) return;
        state->phase = CapturePhase::Capturing;
        if (state->mode == CaptureMode::Region && state->pending_region) {
            request = LiveRegionRequest{state->pending_region->monitor_id, state->pending_region->rect};
        } else {
            request = ModeRequest{state->mode.value_or(CaptureMode::Monitor)};
        }
    }
    capture_host(app).sync_escape_shortcut();
    start_capture_job_thread(app, std::move(request));
}

void region_frozen_task(AppHandle& app, FreezeResult result, std::uint64_t generation) {
    std::vector<Bounds> bounds;
    std::vector<Capture> released;
    {
        auto state = capture_state(app).lock();
        // A stale result is dropped; its images go with it.
        if (state->generation != generation || state->phase != CapturePhase::SelectingRegion) return;
        if (result) {
            bounds.reserve(result->captures.size());
            for (const Capture& capture : result->captures) bounds.push_back(capture.bounds);
            released = std::move(state->frozen);
            state->frozen = std::move(result->captures);
            state->stamp = std::move(result->stamp);
        }
    }
    released.clear();
    if (!result) {
        // Also when the preview entry of an earlier capture is still pending: a failed freeze ends
        // the capture, and that entry stays as it is.
        fail_capture(app, capture_failure(result.error()).message);
        return;
    }
    for (std::size_t n = 0; n < bounds.size(); ++n) {
        if (auto opened = open_overlay_window(app, n, bounds[n]); !opened) {
            fail_capture(app, fmt::format("Region overlay: {}", opened.error().message));
            return;
        }
    }
}

void overlay_done_task(AppHandle& app, std::uint64_t m, OverlayPoint from, OverlayPoint to,
                       OverlayView view) {
    apply_region_selection(app, m, from, to, view);
}

void overlay_cancel_task(AppHandle& app) {
    const CapturePhase phase = capture_state(app).lock()->phase;
    if (phase == CapturePhase::SelectingRegion) end_capture(app);
}

void countdown_window_opened(AppHandle& app, const std::string& label, ShellResult<void> result,
                             std::uint64_t generation) {
    std::uint64_t current = 0;
    CapturePhase phase = CapturePhase::Idle;
    {
        auto state = capture_state(app).lock();
        current = state->generation;
        phase = state->phase;
    }
    if (current != generation || phase != CapturePhase::Countdown) {
        close_window(app, label);
        return;
    }
    if (!result) {
        fail_capture(app, fmt::format("Countdown: {}", result.error().message));
        return;
    }
    if (!app.shell().has_window(label)) {
        fail_capture(app, fmt::format("Countdown: {}", k_window_not_found));
        return;
    }
    if (auto shown = app.shell().show(label); !shown) {
        fail_capture(app, fmt::format("Countdown: {}", shown.error().message));
        return;
    }
    // The 3 s run from the moment the window is visible.
    start_countdown_timer_thread(app, generation);
}

void countdown_elapsed_task(AppHandle& app, std::uint64_t generation) {
    countdown_elapsed(app, generation);
}

void capture_finished_task(AppHandle& app, CaptureJobResult result) {
    if (result) {
        capture_saved(app, std::move(*result));
    } else {
        capture_failed(app, result.error());
    }
}

void capture_finished_task(AppHandle& app, CaptureFailure failure) {
    capture_finished_task(app, CaptureJobResult(std::unexpected(std::move(failure))));
}

}  // namespace tavelmorn
