#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/geometry.h"
#include "platform/accessibility.h"
#include "platform/app_handle.h"
#include "platform/ocr_engine.h"
#include "platform/system.h"
#include "platform/workers.h"
#include "text/a11y_result.h"
#include "text/reading_subject.h"
#include "text/result_channel.h"
#include "text/source_text.h"
#include "text/source_window.h"

namespace tavelmorn {

// The timeout both callers pass for one reading.
inline constexpr std::chrono::milliseconds text_read_timeout{10'000};

// The platform services of a reading. The backends are shared with the worker threads, which may
// outlive the reading when a platform call hangs.
struct SourceTextServices {
    const System& system;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<OcrBackend> ocr;
    std::chrono::milliseconds a11y_grace = a11y_wait_grace;
    // Starts the detached worker threads. A worker that dies before answering is, to the reading, a
    // body that never ran.
    Workers& workers;
};

// The services of the application's platform.
SourceTextServices source_text_services(const AppHandle& app);

// What the posted preview task owns: its own copies, so it may run after the reading has returned.
struct PreviewOpen {
    std::string capture_id;
    double scale = 1.0;
    std::vector<std::uint8_t> png;
};

// The preview hand-off of a capture's reading. `post` queues a task on the main thread that opens the
// preview window with what it is given; a failure to post is the poster's to ignore.
struct PreviewHandOff {
    double scale = 1.0;
    std::span<const std::uint8_t> png;
    std::function<void(PreviewOpen)> post;
};

// What the OCR worker thread owns.
struct OcrJob {
    ResultSender<OcrResult> sender;
    std::vector<std::uint8_t> png;
    ReadDeadline deadline;
    std::shared_ptr<OcrBackend> backend;
};

// One source reading of a staged capture: the address-bar URL and the area text through the
// accessibility interface, and the OCR text of the image, all under one deadline. Never fails: every
// shortfall is a reason code. Blocks the calling thread for at most about the timeout plus the grace.
SourceText read_source_text(const SourceTextServices& services, const ReadingSubject& subject,
                            std::span<const std::uint8_t> png, const PixelRect& area,
                            std::chrono::milliseconds timeout);

// The same reading, which also posts the preview task exactly once: after the accessibility side and
// before the wait for the OCR result.
SourceText read_source_text_with_preview(const SourceTextServices& services, const ReadingSubject& subject,
                                         std::span<const std::uint8_t> png, const PixelRect& area,
                                         std::chrono::milliseconds timeout, const PreviewHandOff& preview);

// Body of the OCR worker thread.
void ocr_worker(OcrJob job);

OcrResult ocr_timeout_result(std::string_view engine_name);

}  // namespace tavelmorn
