#include "capture/footer_exchange.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/capture_shared.h"
#include "capture/footer_job.h"
#include "record/capture_files.h"

namespace tavelmorn {

namespace {

// The page the hidden renderer window loads.
constexpr const char* k_renderer_page = "renderer.html";

// Steps up to the answer, all under render_lock: park the job, build the window, wait, destroy
// the window, remove what is left of the job.
FooterAnswer run_exchange(AppHandle& app, CaptureShared& state, const FooterOptions& options,
                          const std::vector<std::uint8_t>& png, std::chrono::milliseconds reply_timeout) {
    std::lock_guard exchange(state.render_lock);
    auto [sender, receiver] = make_result_channel<FooterAnswer>();
    // Every exchange takes its own number, even one whose window is never built, so a late page
    // can never be mistaken for the renderer of a later job.
    const std::uint64_t n = state.next_renderer.fetch_add(1);
    const std::string label = fmt::format("renderer-{}", n);
    {
        FooterJob job{label, png, options, std::make_unique<ResultSender<FooterAnswer>>(std::move(sender))};
        auto slot = state.footer_job.lock();
        slot->reset();
        slot->emplace(std::move(job));
    }

    FooterAnswer answer;
    WindowOptions window;
    window.label = label;
    window.url = k_renderer_page;
    window.visible = false;
    if (auto built = app.shell().build_window(window); !built) {
        answer = std::unexpected(fmt::format("Footer renderer: {}", built.error().message));
    } else {
        auto received = receiver.receive_for(reply_timeout);
        answer = received ? std::move(*received)
                          : FooterAnswer(std::unexpected(std::string("Footer renderer did not answer")));
        // The window goes on success and failure alike; its own error would tell the user nothing.
        (void)app.shell().destroy(label);
    }

    // After a timeout or a failed build the job is still parked; after an answer it is already gone.
    std::optional<FooterJob> leftover;
    {
        auto slot = state.footer_job.lock();
        leftover = std::move(*slot);
        slot->reset();
    }
    return answer;
}

}  // namespace

std::expected<RenderedFooter, std::string> render_footer(AppHandle& app, const std::filesystem::path& staging,
                                                         const std::filesystem::path& save_folder,
                                                         const Meta& meta, SourceText text,
                                                         const std::vector<std::uint8_t>& png,
                                                         std::chrono::milliseconds reply_timeout) {
    FooterOptions options = build_footer_options(meta, text);
    CaptureShared& state = app.state<CaptureShared>();
    FooterAnswer answer = run_exchange(app, state, options, png, reply_timeout);
    if (!answer) return std::unexpected(std::move(answer.error()));

    // The pair is written outside render_lock, so the next exchange may already be drawing.
    auto record = save_record(staging, save_folder, meta, text, *answer, app.file_ops());
    if (!record) return std::unexpected(fmt::format("Files not written: {}", record.error().message));
    return RenderedFooter{std::move(*answer), std::move(*record), std::move(options)};
}

}  // namespace tavelmorn
