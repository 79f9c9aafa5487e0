#include "text/source_window.h"

#include <algorithm>
#include <utility>

#include "platform/process_info.h"
#include "text/a11y_reader.h"
#include "text/white_space.h"

namespace tavelmorn {

namespace {

// The url_reason that goes with an area reason when no accessibility answer exists: a browser names
// why its address bar was not read, anything else is simply not a browser.
A11yResult unavailable(std::string_view reason, BrowserKind kind, std::string_view browser_url_reason) {
    return a11y_unavailable(reason, is_browser(kind) ? browser_url_reason : "not_browser");
}

bool source_is_elevated(Accessibility& accessibility, std::uint32_t pid) {
    // An elevated program may read any process, so the question is only asked when it is not.
    if (accessibility.this_process_elevation() == Elevation::Elevated) return false;
    const std::optional<Elevation> target = accessibility.process_elevation(pid);
    // A process that cannot even be opened for the question is read as if it were not elevated.
    if (!target) return false;
    return *target != Elevation::NotElevated;
}

}  // namespace

SourceWindowCandidates source_window_candidates(const std::vector<TopLevelWindow>& windows,
                                                std::uint32_t pid) {
    SourceWindowCandidates out;
    for (const TopLevelWindow& window : windows) {
        if (window.pid == 0 || window.pid != pid) continue;
        if (!window.visible) continue;
        if (!window.rect) continue;
        const ScreenRect& rect = *window.rect;
        out.candidates.push_back(WindowCandidate{
            .title = truncate_utf16_units(window.title, k_window_title_units),
            .x = static_cast<double>(rect.x),
            .y = static_cast<double>(rect.y),
            .width = static_cast<double>(rect.width),
            .height = static_cast<double>(rect.height),
        });
        out.windows.push_back(window);
    }
    return out;
}

std::optional<std::size_t> pick_source_window(const std::vector<WindowCandidate>& candidates,
                                              std::string_view source_title, const ScreenArea& area) {
    if (!source_title.empty()) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].title == source_title) return i;
        }
    }
    std::optional<std::size_t> best;
    double best_overlap = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const WindowCandidate& c = candidates[i];
        const double overlap = overlap_area(c.x, c.y, c.width, c.height, area);
        // ">=" so that among equal overlaps the later window wins.
        if (overlap > 0.0 && overlap >= best_overlap) {
            best = i;
            best_overlap = overlap;
        }
    }
    return best;
}

void a11y_worker(A11yJob job) {
    std::expected<A11yResult, A11yError> read =
        a11y_read_window(*job.accessibility, job.window, job.kind, job.area, job.deadline, job.give_up_at);
    A11yAnswer answer = read ? A11yAnswer(std::move(*read))
                             : std::unexpected(A11yWorkerFailure{.gave_up = read.error().gave_up});
    // A reading that stopped waiting has dropped its receiver; the late answer is then discarded.
    job.sender.send(std::move(answer));
}

A11yResult read_a11y(const A11yServices& services, const A11yRequest& request, ReadDeadline deadline) {
    const std::optional<std::string> name = process_info(services.system, request.pid);
    const BrowserKind kind = name ? browser_kind(*name) : BrowserKind::NotBrowser;

    Accessibility& accessibility = *services.accessibility;
    if (source_is_elevated(accessibility, request.pid)) {
        return unavailable("target_elevated", kind, "target_elevated");
    }

    SourceWindowCandidates found = source_window_candidates(accessibility.top_level_windows(), request.pid);
    const std::optional<std::size_t> index =
        pick_source_window(found.candidates, request.window_title, request.area);
    if (!index) return unavailable("no_source_window", kind, "address_bar_unreadable");

    // The wait ends at the deadline plus the grace (or the grace from now when the deadline has
    // passed), and the backend gives up on the source application at that same instant. A read it
    // ends then answers as a timeout, so whichever of the two the scheduler lets through first, a
    // source that hangs gives "timeout", and only a worker that fails before it gives "failed".
    const auto now = std::chrono::steady_clock::now();
    const ReadDeadline give_up_at = std::max(deadline, now) + services.wait_grace;

    auto [sender, receiver] = make_result_channel<A11yAnswer>();
    auto job = std::make_shared<A11yJob>(A11yJob{
        .sender = std::move(sender),
        .deadline = deadline,
        .give_up_at = give_up_at,
        .window = std::move(found.windows[*index]),
        .area = request.area,
        .kind = kind,
        .accessibility = services.accessibility,
    });
    services.workers.start([job]() mutable { a11y_worker(std::move(*job)); });
    job.reset();

    const auto started = std::chrono::steady_clock::now();
    std::expected<A11yAnswer, ReceiveFailure> received = receiver.receive_for(
        give_up_at > started ? give_up_at - started : std::chrono::steady_clock::duration::zero());
    if (received && *received) return std::move(**received);
    // The wait ran out, or the worker's read was ended when it did: a timeout. A worker that failed,
    // or ended without an answer, before then: a failure.
    const bool timed_out = received ? received->error().gave_up : received.error() == ReceiveFailure::Timeout;
    if (timed_out) return unavailable("timeout", kind, "timeout");
    return unavailable("failed", kind, "address_bar_unreadable");
}

}  // namespace tavelmorn
