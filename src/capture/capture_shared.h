#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/guarded.h"
#include "capture/capture_state.h"
#include "capture/footer_job.h"
#include "capture/preview_entry.h"

namespace tavelmorn {

// The capture flow's fields of the one managed application state. The application's `State`
// derives from this and registers the same object a second time under this type, so that capture
// code reaches its fields without seeing the application. The lock rules of every field, these
// included, are written once, at `State`.
struct CaptureShared {
    Guarded<std::optional<FooterJob>> footer_job;
    Guarded<std::optional<PreviewEntry>> preview_entry;
    Guarded<CaptureState> capture;
    std::atomic<std::uint64_t> next_renderer{0};
    std::mutex render_lock;
    std::atomic<bool> recovery_pending{false};
};

}  // namespace tavelmorn
