#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/footer_job.h"
#include "base/guarded.h"
#include "app/preview_entry.h"
#include "app/updater/updater_state.h"
#include "capture/capture_state.h"

namespace tavelmorn {

// The single managed application state. Every field has its own lock or is atomic; there is no
// lock around the whole. Lock rules: `capture` is taken alone (code that needs the preview entry
// too releases that lock first); `footer_job` is locked only inside `render_lock`, which the main
// thread never takes; inside `updater_status` only `hotkey_warning` may be taken (by set_status);
// "shot" holds `capture` or `preview_entry`, one at a time, only while it copies bytes.
struct State {
    Guarded<std::optional<FooterJob>> footer_job;
    Guarded<std::string> hotkey_warning;
    Guarded<std::optional<PreviewEntry>> preview_entry;
    Guarded<UpdaterStatus> updater_status;
    Guarded<CaptureState> capture;
    std::atomic<std::uint64_t> next_renderer{0};
    std::mutex render_lock;
    std::atomic<bool> recovery_pending{false};
};

}  // namespace tavelmorn
