#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/system.h"
#include "platform/workers.h"
#include "text/a11y_result.h"
#include "text/browser_kind.h"
#include "text/result_channel.h"

namespace tavelmorn {

// How long the accessibility side waits for its worker beyond the reading's deadline.
inline constexpr std::chrono::milliseconds a11y_wait_grace{1000};

// Window titles are read into a buffer of 512 UTF-16 units, so at most 511 units of a title count.
inline constexpr std::size_t k_window_title_units = 511;

// What the source-text coordinator hands to the accessibility side.
struct A11yRequest {
    // The source window title of the stage record.
    std::string_view window_title;
    // The captured area in screen coordinates.
    ScreenArea area;
    std::uint32_t pid = 0;
};

// One visible top-level window of the source process.
struct WindowCandidate {
    std::string title;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// The visible top-level windows of one process with a readable rectangle, in enumeration order, and
// the platform windows they stand for (a parallel list).
struct SourceWindowCandidates {
    std::vector<WindowCandidate> candidates;
    std::vector<TopLevelWindow> windows;
};

// The platform services the accessibility side needs. The accessibility backend is shared with the
// worker thread, which may outlive the reading.
struct A11yServices {
    const System& system;
    std::shared_ptr<Accessibility> accessibility;
    std::chrono::milliseconds wait_grace = a11y_wait_grace;
    // Starts the detached worker thread.
    Workers& workers;
};

// The worker's failure to read the window's tree; its detail is not passed on. `gave_up`: the backend
// ended the read at the give-up time, when the reading has stopped waiting, so it is a timeout.
struct A11yWorkerFailure {
    bool gave_up = false;
};

using A11yAnswer = std::expected<A11yResult, A11yWorkerFailure>;

// What the accessibility worker thread owns.
struct A11yJob {
    ResultSender<A11yAnswer> sender;
    ReadDeadline deadline;
    // When the reading stops waiting for the answer, and the backend may end what still waits for
    // the source application.
    ReadDeadline give_up_at;
    TopLevelWindow window;
    ScreenArea area;
    BrowserKind kind = BrowserKind::NotBrowser;
    std::shared_ptr<Accessibility> accessibility;
};

// The accessibility side of a reading: the browser check, the elevation refusal, the source-window
// pick and the read of that window on a worker thread. Blocks for at most the time to the deadline
// plus the wait grace (plus the short process and window queries before the worker starts).
A11yResult read_a11y(const A11yServices& services, const A11yRequest& request, ReadDeadline deadline);

SourceWindowCandidates source_window_candidates(const std::vector<TopLevelWindow>& windows,
                                                std::uint32_t pid);

// The candidate whose title equals the source title, otherwise the one that overlaps the area most
// (the later one among equals); none when no candidate overlaps the area.
std::optional<std::size_t> pick_source_window(const std::vector<WindowCandidate>& candidates,
                                              std::string_view source_title, const ScreenArea& area);

// Body of the accessibility worker thread.
void a11y_worker(A11yJob job);

}  // namespace tavelmorn
