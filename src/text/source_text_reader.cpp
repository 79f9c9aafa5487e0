/*
 * Runs one source reading by letting a worker thread recognise the image while the calling thread
 * reads the window through accessibility. Both sides share one deadline, and the OCR answer comes
 * back through a one-shot channel. The calling thread finishes the accessibility side, posts the
 * preview if there is one, and only then waits for OCR with whatever time is left. A timeout or a
 * lost worker becomes a reason code in the combined result, so one side's shortfall leaves the
 * other side's text intact.
 */
#include "text/source_text_reader.h"

#include <optional>
#include <utility>

#include "text/ocr_pass.h"

namespace tavelmorn {

namespace {

ScreenArea screen_area(const PixelRect& area) {
    return ScreenArea{.x = static_cast<double>(area.x),
                      .y = static_cast<double>(area.y),
                      .width = static_cast<double>(area.width),
                      .height = static_cast<double>(area.height)};
}

OcrResult await_ocr(ResultReceiver<OcrResult>& receiver, ReadDeadline deadline,
                    std::string_view engine_name) {
    const auto now = std::chrono::steady_clock::now();
    // Clamped at zero because the accessibility side may overrun the deadline by its grace; a zero
    // limit still collects an answer that has already arrived.
    const auto remaining = deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
    std::expected<OcrResult, ReceiveFailure> received = receiver.receive_for(remaining);
    if (received) return std::move(*received);
    if (received.error() == ReceiveFailure::Timeout) return ocr_timeout_result(engine_name);
    // Disconnected: the sender was destroyed without sending, so waiting longer could not help.
    return ocr_failure_result(engine_name, "failed");
}

SourceText read(const SourceTextServices& services, const ReadingSubject& subject,
                std::span<const std::uint8_t> png, const PixelRect& area, std::chrono::milliseconds timeout,
                const PreviewHandOff* preview) {
    // Fixed before any work, so both sides draw on the same time: with a timeout of 10000 ms and
    // 4000 ms spent on accessibility, OCR gets at most 6000 ms more.
    const ReadDeadline deadline = std::chrono::steady_clock::now() + timeout;
    const std::string engine_name = services.ocr->engine_name();

    // The OCR worker starts first so that recognition runs alongside the whole accessibility side.
    auto [sender, receiver] = make_result_channel<OcrResult>();
    // The job is move-only because of its sender; the shared pointer lets the lambda holding it be
    // copied. The PNG bytes are copied since the worker may outlive the caller's span.
    auto job = std::make_shared<OcrJob>(OcrJob{
        .sender = std::move(sender),
        .png = std::vector<std::uint8_t>(png.begin(), png.end()),
        .deadline = deadline,
        .backend = services.ocr,
    });
    services.workers.start([job]() mutable { ocr_worker(std::move(*job)); });
    // Only the thread holds the job now: a body dropped unrun releases the sender with it.
    job.reset();

    A11yResult a11y;
    if (!subject.pid) {
        a11y = a11y_unavailable("no_source_window", "not_browser");
    } else {
        const A11yServices a11y_services{.system = services.system,
                                         .accessibility = services.accessibility,
                                         .wait_grace = services.a11y_grace,
                                         .workers = services.workers};
        const A11yRequest request{
            .window_title = subject.window_title, .area = screen_area(area), .pid = *subject.pid};
        a11y = read_a11y(a11y_services, request, deadline);
    }

    // Calling an empty std::function would throw, hence the second check. The image comes from the
    // hand-off, not from the `png` given to OCR.
    if (preview && preview->post) {
        preview->post(
            PreviewOpen{.capture_id = subject.capture_id,
                        .scale = preview->scale,
                        .png = std::vector<std::uint8_t>(preview->png.begin(), preview->png.end())});
    }

    OcrResult ocr = await_ocr(receiver, deadline, engine_name);
    return SourceText{.url = std::move(a11y.url),
                      .url_source = std::move(a11y.url_source),
                      .url_reason = std::move(a11y.url_reason),
                      .ocr = std::move(ocr),
                      .a11y_text = std::move(a11y.text),
                      .a11y_reason = std::move(a11y.reason)};
}

}  // namespace

OcrResult ocr_timeout_result(std::string_view engine_name) {
    return ocr_failure_result(engine_name, "timeout");
}

// Taking the job by value keeps the image and backend alive until recognition ends, even after the
// reading has returned.
void ocr_worker(OcrJob job) {
    // The deadline is looked at this once: a recognition that has started is never interrupted.
    OcrResult result = deadline_reached(job.deadline) ? ocr_timeout_result(job.backend->engine_name())
                                                      : ocr_png(*job.backend, job.png);
    // Refused when the reading has stopped waiting; the late result is then dropped.
    job.sender.send(std::move(result));
}

// The grace is not set here, so it keeps its default, a11y_wait_grace.
SourceTextServices source_text_services(const AppHandle& app) {
    return SourceTextServices{.system = app.system(),
                              .accessibility = app.accessibility(),
                              .ocr = app.ocr(),
                              .workers = app.reader_workers()};
}

SourceText read_source_text(const SourceTextServices& services, const ReadingSubject& subject,
                            std::span<const std::uint8_t> png, const PixelRect& area,
                            std::chrono::milliseconds timeout) {
    return read(services, subject, png, area, timeout, nullptr);
}

// The hand-off is only borrowed for the duration of the call; the posted task gets copies.
SourceText read_source_text_with_preview(const SourceTextServices& services, const ReadingSubject& subject,
                                         std::span<const std::uint8_t> png, const PixelRect& area,
                                         std::chrono::milliseconds timeout, const PreviewHandOff& preview) {
    return read(services, subject, png, area, timeout, &preview);
}

}  // namespace tavelmorn
