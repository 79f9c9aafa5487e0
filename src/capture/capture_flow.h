#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture/capture_job.h"
#include "capture/capture_request.h"
#include "capture/window_hiding.h"
#include "image/geometry.h"
#include "platform/app_handle.h"
#include "platform/shell.h"
#include "record/capture.h"

namespace tavelmorn {

// The capture state machine. Every operation and task here runs on the main thread, the only
// thread that reads or writes CaptureState; the slow steps run on worker threads that hand their
// results back as tasks, and a task of an attempt that has since ended or been replaced drops
// itself by the generation it carries.

// Starts a capture in the mode, cancels the one being selected or counted down, or ignores the
// request while capturing or installing an update.
void start_capture(AppHandle& app, CaptureMode mode);
// Ends the flow whatever its phase: resets the state (generation + 1), closes the overlay and
// countdown windows and brings the Escape shortcut in step. The preview is left alone.
void end_capture(AppHandle& app);
// end_capture, then the status line "Error: {message}".
void fail_capture(AppHandle& app, const std::string& message);
// The user's drag on overlay m, in the page's CSS pixels: crops the frozen image at once, or
// keeps the region for a countdown. A click without a drag cancels the region capture.
void apply_region_selection(AppHandle& app, std::uint64_t m, OverlayPoint from, OverlayPoint to,
                            OverlayView view);
// The end of the 3 s countdown of attempt `generation`.
void countdown_elapsed(AppHandle& app, std::uint64_t generation);

// --- Main-thread tasks posted by workers and commands ---
void region_frozen_task(AppHandle& app, FreezeResult result, std::uint64_t generation);
void overlay_done_task(AppHandle& app, std::uint64_t m, OverlayPoint from, OverlayPoint to, OverlayView view);
void overlay_cancel_task(AppHandle& app);
void countdown_window_opened(AppHandle& app, const std::string& label, ShellResult<void> result,
                             std::uint64_t generation);
void countdown_elapsed_task(AppHandle& app, std::uint64_t generation);
// The end of a capture job: the saved capture goes to the preview, a failure to the status line
// (and to the preview page when its window is open for this capture).
void capture_finished_task(AppHandle& app, CaptureJobResult result);
void capture_finished_task(AppHandle& app, CaptureFailure failure);

// Queues a task for the main thread; a post that fails is dropped without a message.
void post_to_main(AppHandle& app, std::function<void()> task);

}  // namespace tavelmorn
