#pragma once

#include "platform/app_handle.h"
#include "platform/ipc.h"

namespace tavelmorn {

// The preview page's commands. Each runs on the main thread, reads its arguments before anything
// else and holds the preview entry's lock for its body (highlight_save releases it before the
// clipboard copy).

// {"state":"saving"}, {"state":"failed","message":...} or {"state":"saved","folder":...,
// "clipboard":...} for the entry of capture `id`; "the preview is closed" for any other.
IpcReply preview_state(AppHandle& app, const IpcCall& call);
// The saved capture's PNG without footer, raw.
IpcReply preview_original(AppHandle& app, const IpcCall& call);
// Checks `rects` against the capture, keeps them with the start time, and answers the capture's
// footer options with highlightedAt set.
IpcReply highlight_start(AppHandle& app, const IpcCall& call);
// Writes the raw highlight PNG as the next highlight pair of the capture, using up the started
// highlight, and copies it to the clipboard: {"png","json","clipboard"}.
IpcReply highlight_save(AppHandle& app, const IpcCall& call);

}  // namespace tavelmorn
