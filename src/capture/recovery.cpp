/*
 * Finishes staged captures on a worker thread, then reports on the main thread. The scan yields
 * the stage pairs still to be finished; each is read for text and passed to render_footer, one
 * after another. A failure does not stop the loop, but one error text replaces the count in the
 * report. That report travels by value to recovery_report_task, which alone touches the status
 * line.
 */
#include "capture/recovery.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "capture/capture_flow.h"
#include "capture/capture_host.h"
#include "capture/capture_shared.h"
#include "capture/recovery_scan.h"
#include "record/capture_files.h"
#include "settings/app_settings.h"
#include "text/source_text_reader.h"

namespace tavelmorn {

namespace {

// The source reading of a past capture: its window is gone, so only the image is read.
SourceText read_recovered_source(AppHandle& app, const Meta& meta, const std::vector<std::uint8_t>& png) {
    // A process id recorded by an earlier run may since have been given to an unrelated process,
    // so the copy drops it before anything is read.
    ReadingSubject without_process = reading_subject(meta);
    without_process.pid.reset();
    SourceText text = read_source_text(source_text_services(app), without_process, png, PixelRect{0, 0, 0, 0},
                                       text_read_timeout);
    // Set after the read, so they replace whatever reasons the reader gave.
    text.a11y_reason = k_recovered_after_restart;
    text.url_reason = k_recovered_after_restart;
    return text;
}

RecoveryReport finish_staged_captures(AppHandle& app, std::chrono::milliseconds footer_reply_timeout) {
    const Settings settings = load_settings_or_default(app);
    auto staging = staging_folder(app_data_folder(app));
    if (!staging) return {std::unexpected(staging.error()), std::nullopt};

    StagingScan scan = scan_staging(*staging, settings.save_folder, app.file_ops());
    std::optional<std::string> error;
    // Kept as a fallback: captures the scan did collect are still finished, and a later failure
    // overwrites this text.
    if (scan.error) error = scan.error->text();
    std::optional<std::filesystem::path> mark_when_shown = std::move(scan.mark_when_shown);
    std::size_t finished = 0;
    for (StagedCapture& staged : scan.captures) {
        SourceText text = read_recovered_source(app, staged.meta, staged.png);
        auto saved = render_footer(app, *staging, settings.save_folder, staged.meta, std::move(text),
                                   staged.png, footer_reply_timeout);
        if (saved) {
            ++finished;
        } else {
            // The scan's text no longer reaches the line, so a waiting pair's is not shown either.
            error = std::move(saved.error());
            mark_when_shown.reset();
        }
    }
    // One failure hides the count: if the second of three captures fails, finished is 2 but only
    // the error is returned.
    if (error) return {std::unexpected(std::move(*error)), std::move(mark_when_shown)};
    return {finished, std::nullopt};
}

}  // namespace

void recovery_thread(AppHandle app) {
    recover_after_restart(app);
}

void recover_after_restart(AppHandle& app, std::chrono::milliseconds footer_reply_timeout) {
    RecoveryReport report = finish_staged_captures(app, footer_reply_timeout);
    // Cleared on failure too, and before posting, so the flag does not depend on the main thread
    // running the task.
    app.state<CaptureShared>().recovery_pending.store(false);
    // A report that is dropped leaves no mark: the next start says it again.
    post_to_main(app, [app, report = std::move(report)]() mutable { recovery_report_task(app, report); });
}

void recovery_report_task(AppHandle& app, const RecoveryReport& report) {
    const RecoveryOutcome& outcome = report.outcome;
    if (!outcome) {
        capture_host(app).set_status(fmt::format("Error: recovery: {}", outcome.error()));
        if (report.mark_when_shown) mark_stage_reported(*report.mark_when_shown, app.file_ops());
    } else if (*outcome > 0) {
        capture_host(app).set_status(fmt::format("Recovered {} unfinished capture(s)", *outcome));
    }
}

}  // namespace tavelmorn
