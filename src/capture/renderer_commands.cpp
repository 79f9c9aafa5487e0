/*
 * Hands one parked footer job to the page that draws it: the page reads the options and the PNG,
 * then returns an answer. The two reads copy out of the shared slot under its lock and can be
 * repeated. The answer moves the job out, so later calls of all three commands are rejected until
 * another job is parked.
 */
#include "capture/renderer_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "capture/capture_shared.h"
#include "capture/footer_job.h"

namespace tavelmorn {

namespace {

constexpr const char* k_no_footer_job = "no footer job";

// The caller must hold the slot's lock, because render_output empties this same optional.
bool serves(const std::optional<FooterJob>& job, const IpcCall& call) {
    return job.has_value() && job->label == call.window_label;
}

std::string page_error_text(const IpcBody& body) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object.
    // An empty body, a bare string and {"error": 5} therefore all end in the fallback text.
    const auto value = nlohmann::json::parse(body.bytes.begin(), body.bytes.end(), nullptr, false);
    if (value.is_object()) {
        auto it = value.find("error");
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return "unknown error";
}

}  // namespace

IpcReply render_opts(AppHandle& app, const IpcCall& call) {
    FooterOptions options;
    {
        auto job = app.state<CaptureShared>().footer_job.lock();
        if (!serves(*job, call)) return IpcRejection{k_no_footer_job};
        options = (*job)->options;
    }
    return IpcJsonReply{footer_options_to_json(options)};
}

IpcReply render_input(AppHandle& app, const IpcCall& call) {
    std::vector<std::uint8_t> png;
    {
        auto job = app.state<CaptureShared>().footer_job.lock();
        if (!serves(*job, call)) return IpcRejection{k_no_footer_job};
        png = (*job)->png;
    }
    return IpcRawReply{std::move(png)};
}

IpcReply render_output(AppHandle& app, const IpcCall& call) {
    std::optional<FooterJob> job;
    {
        auto slot = app.state<CaptureShared>().footer_job.lock();
        if (!serves(*slot, call)) return IpcRejection{k_no_footer_job};
        job = std::move(*slot);
        // A moved-from optional still holds a value, so without the reset the slot would go on
        // counting as occupied.
        slot->reset();
    }
    FooterAnswer answer =
        call.body.kind == IpcBodyKind::Raw
            ? FooterAnswer(call.body.bytes)
            : FooterAnswer(std::unexpected(fmt::format("Footer not drawn: {}", page_error_text(call.body))));
    // An exchange that has stopped waiting refuses the answer; the page learns nothing of it.
    if (job->reply) (void)job->reply->send(std::move(answer));
    return IpcJsonReply{"null"};
}

}  // namespace tavelmorn
