#pragma once

#include <string>

#include "app/updater/updater_state.h"
#include "base/guarded.h"
#include "capture/capture_shared.h"
#include "platform/app_handle.h"

namespace tavelmorn {

// The single managed application state. Every field has its own lock or is atomic; there is no
// lock around the whole. Lock rules: `capture` is taken alone (code that needs the preview entry
// too releases that lock first); `footer_job` is locked only inside `render_lock`, which the main
// thread never takes; inside `updater_status` only `hotkey_warning` may be taken (by set_status);
// "shot" holds `capture` or `preview_entry`, one at a time, only while it copies bytes.
// The capture fields come from `CaptureShared`, so `state.capture` is the same field that capture
// code reaches as `app.state<CaptureShared>().capture`.
struct State : CaptureShared {
    Guarded<std::string> hotkey_warning;
    Guarded<UpdaterStatus> updater_status;
};

// Registers the one application state, and the same object under `CaptureShared`.
void manage_state(AppHandle& app);

}  // namespace tavelmorn
