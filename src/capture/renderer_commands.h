#pragma once

#include "platform/app_handle.h"
#include "platform/ipc.h"

namespace tavelmorn {

// The commands of the hidden renderer page. Main thread. Each answers only the window of the
// current footer job (exact label match) and rejects every other caller, and every call while no
// job is parked, with "no footer job".

// The job's FooterOptions as compact JSON.
IpcReply render_opts(AppHandle& app, const IpcCall& call);
// The job's capture PNG, raw.
IpcReply render_input(AppHandle& app, const IpcCall& call);
// Takes the job and sends it its answer: a raw body is the footer PNG, a JSON body reports the
// page's failure as "Footer not drawn: {}" with its `error` text or "unknown error". Replies null.
IpcReply render_output(AppHandle& app, const IpcCall& call);

}  // namespace tavelmorn
