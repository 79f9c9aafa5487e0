/*
 * Carries one capture from request to finished result, away from the main thread. The order is
 * fixed: settings and folder check, pixels, metadata, staging, source text, footer, clipboard; a
 * failure at any step but the last ends the job with its message. Success and failure alike travel
 * back as one posted task for the capture flow. The thread entry runs the body held by the
 * registered CaptureConfig, so the configuration must be in place before a job starts.
 */
#include "capture/capture_job.h"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <variant>

#include "capture/capture_flow.h"
#include "capture/capture_sources.h"
#include "capture/clipboard_copy.h"
#include "capture/footer_exchange.h"
#include "capture/preview_window.h"
#include "capture/window_hiding.h"
#include "config/app_config.h"
#include "image/png.h"
#include "record/capture_files.h"
#include "record/client.h"
#include "record/live_capture.h"
#include "record/meta.h"
#include "settings/app_settings.h"
#include "settings/save_folder_check.h"
#include "text/source_text_reader.h"

namespace tavelmorn {

namespace {

using PixelsResult = std::expected<CapturedRegion, CaptureFailure>;

PixelRect pixel_rect(const Bounds& bounds) {
    return PixelRect{bounds.x, bounds.y, bounds.width, bounds.height};
}

// The one task of a job. The result travels in a shared box because a task must be copyable,
// and the PNGs inside it are moved, never copied.
void post_result(AppHandle& app, CaptureJobResult result) {
    auto box = std::make_shared<CaptureJobResult>(std::move(result));
    // The move empties the shared box, so the task is good for a single run even if the queue has
    // copied it.
    post_to_main(app, [app, box]() mutable { capture_finished_task(app, std::move(*box)); });
}

// The request is visited as an rvalue, so the frozen form can give up its stamp and image without
// copying the PNG. Each branch returns the stamp, the image and the region that the image covers.
PixelsResult take_pixels(AppHandle& app, CaptureRequest request) {
    ScreenCapture& screen = app.screen_capture();
    System& system = app.system();
    return std::visit(
        [&](auto&& form) -> PixelsResult {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, ModeRequest>) {
                auto [stamp, captured] =
                    with_own_windows_hidden(app, [&] { return capture_mode(screen, system, form.mode); });
                if (!captured) return std::unexpected(capture_failure(captured.error()));
                // A mode capture is not cropped, so its region is simply its own bounds.
                const PixelRect region = pixel_rect(captured->bounds);
                return CapturedRegion{std::move(stamp), std::move(*captured), region};
            } else if constexpr (std::is_same_v<Form, LiveRegionRequest>) {
                auto [stamp, captured] = with_own_windows_hidden(
                    app, [&] { return capture_monitor_by_id(screen, system, form.monitor_id); });
                if (!captured) return std::unexpected(capture_failure(captured.error()));
                // The rect was worked out from the size of an earlier frozen image; the crop clips
                // it again to the size of this new one.
                return crop_to_region(std::move(stamp), std::move(*captured), form.rect);
            } else {
                // The frozen image is cropped as it is: no hiding, no wait, and the freeze's stamp.
                return crop_to_region(std::move(form.stamp), std::move(form.capture), form.rect);
            }
        },
        std::move(request));
}

CaptureJobResult save_capture(AppHandle& app, CaptureRequest request) {
    const Settings settings = load_settings_or_default(app);
    // start_capture tested the folder too, but a region drag or a countdown may have passed since.
    // Testing again before any pixels are taken ends the job early.
    if (auto usable = check_save_folder(settings.save_folder, app.system(), app.file_ops()); !usable) {
        return std::unexpected(CaptureFailure{usable.error().text()});
    }

    PixelsResult pixels = take_pixels(app, std::move(request));
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    CapturedRegion& taken = *pixels;

    const AppConfig& config = app.config();
    Client client = client_info(app.system(), config.product_name, config.package.version.to_string());
    const Meta meta = build_meta(taken.stamp, taken.capture, settings.captured_by, std::move(client));
    // From before the stage pair exists until the evidence pair is placed, a recovery running
    // beside this job must not take the stage pair for an earlier run's.
    const LiveCaptureMark live(meta.id);

    const auto staging = staging_folder(app_data_folder(app));
    if (!staging) return std::unexpected(CaptureFailure{staging.error()});
    // Staged ahead of the text reading, which may last up to its timeout, so a run that dies in
    // between leaves a pair for a recovery to find.
    if (auto staged = stage_capture(*staging, meta, taken.capture.png, app.file_ops()); !staged) {
        return std::unexpected(CaptureFailure{fmt::format("Capture not staged: {}", staged.error().text())});
    }

    const PreviewHandOff preview{
        .scale = meta.monitor.scale_factor,
        .png = taken.capture.png,
        .post =
            [app](PreviewOpen open) mutable {
                // Boxed as in post_result: std::function takes only copyable callables, and the
                // PNG is to be moved into the window call.
                auto box = std::make_shared<PreviewOpen>(std::move(open));
                post_to_main(app, [app, box]() mutable {
                    open_preview_window(app, box->capture_id, box->scale, std::move(box->png));
                });
            },
    };
    // No error is tested after this step: whatever the reading yields goes on to the footer. The
    // image and the region passed here describe the same pixels, both already cropped for a region
    // capture.
    SourceText source =
        read_source_text_with_preview(source_text_services(app), reading_subject(meta), taken.capture.png,
                                      taken.region, text_read_timeout, preview);

    auto rendered =
        render_footer(app, *staging, settings.save_folder, meta, std::move(source), taken.capture.png);
    if (!rendered) return std::unexpected(CaptureFailure{std::move(rendered.error())});

    // A clipboard that refuses the image does not undo the saved pair; the user is told beside it.
    auto copied = copy_png_to_clipboard(app, rendered->png);

    // Both images are moved out only now, because the footer step and the clipboard copy above
    // still read them.
    SavedCapture saved;
    saved.png = std::move(rendered->png);
    saved.capture_png = std::move(taken.capture.png);
    saved.record = std::move(rendered->record);
    saved.options = std::move(rendered->options);
    saved.folder = settings.save_folder;
    if (!copied) saved.clipboard_error = std::move(copied.error());
    return saved;
}

}  // namespace

// `rect` counts pixels from the top left of the image. Its limits come from the PNG itself, not
// from the capture's bounds, and a rect that leaves nothing after clipping is a failure.
std::expected<CapturedRegion, CaptureFailure> crop_to_region(CaptureStamp stamp, Capture capture,
                                                             const PixelRect& rect) {
    const auto size = png_size(capture.png);
    if (!size) return std::unexpected(CaptureFailure{"capture is not a PNG"});
    const auto clip = clip_rect(rect, size->width, size->height);
    if (!clip) return std::unexpected(CaptureFailure{"the region is outside the monitor"});
    auto png = crop_png(capture.png, *clip);
    if (!png) return std::unexpected(CaptureFailure{std::move(png.error().message)});
    capture.png = std::move(*png);
    // Adds the monitor's origin: a clip at (100, 50) on a monitor at (1920, 0) gives a region at
    // (2020, 50). The capture keeps its earlier bounds, so the place of the crop is told by this
    // region alone.
    const PixelRect region{clip->x + capture.monitor_bounds.x, clip->y + capture.monitor_bounds.y,
                           clip->width, clip->height};
    return CapturedRegion{std::move(stamp), std::move(capture), region};
}

void run_capture_job(AppHandle& app, CaptureRequest request) {
    // Early returns of save_capture pass through this post as well, so the flow also learns of a
    // job that failed.
    post_result(app, save_capture(app, std::move(request)));
}

void manage_capture_config(AppHandle& app, CaptureConfig config) {
    // An empty body is refused at registration, because capture_job_thread calls it without a
    // test.
    if (!config.job) fatal("the capture configuration has no job body");
    app.manage(std::make_shared<CaptureConfig>(std::move(config)), "CaptureConfig");
}

void capture_job_thread(AppHandle& app, CaptureRequest request) {
    // Nothing is posted here: the configured body must send its own result to the main thread, as
    // run_capture_job does.
    app.state<CaptureConfig>().job(app, std::move(request));
}

}  // namespace tavelmorn
