#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/footer_exchange.h"
#include "platform/app_handle.h"

namespace tavelmorn {

// What one recovery run reports: how many staged captures it finished, or the error text of the
// last capture that failed, else the first error of the scan.
using RecoveryOutcome = std::expected<std::size_t, std::string>;

// The outcome as it goes to the main thread.
struct RecoveryReport {
    RecoveryOutcome outcome;
    // When the outcome's error is the text that a stage pair waits for its final image name: that
    // pair's mark, left once the status line shows the text.
    std::optional<std::filesystem::path> mark_when_shown;
};

// The reason that a recovered capture's record gives for its URL and its area text: the source
// window of a past capture is not read.
inline constexpr const char* k_recovered_after_restart = "recovered_after_restart";

// Body of the recovery thread that setup_app starts once per process.
void recovery_thread(AppHandle app);

// Finishes the captures that an earlier run staged but never saved: OCR only, the footer drawn,
// the evidence pair written into the current save folder; nothing goes to a preview or the
// clipboard. Clears CaptureShared::recovery_pending when done, then posts the report to the main
// thread.
void recover_after_restart(AppHandle& app,
                           std::chrono::milliseconds footer_reply_timeout = k_footer_reply_timeout);

// Main thread: "Recovered {} unfinished capture(s)", "Error: recovery: {}", or nothing for 0; then
// the mark of the waiting stage pair whose text it showed.
void recovery_report_task(AppHandle& app, const RecoveryReport& report);

}  // namespace tavelmorn
