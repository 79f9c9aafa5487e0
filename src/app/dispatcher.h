#pragma once

#include "platform/app_handle.h"
#include "platform/ipc.h"

namespace tavelmorn {

// Runs the program command the call names and answers it through respond; false only for a name
// that is none of the program's 14 commands. Main thread; overlay_done and overlay_cancel finish
// on the async runtime.
bool dispatch_command(AppHandle& app, const IpcCall& call, const IpcResponder& respond);

// The shell side of every call, before any command runs: the access table with the calling
// window's label, the event subscription, then the dispatcher.
void handle_ipc_call(AppHandle& app, IpcCall call, IpcResponder respond);

// The marker file of the permission guide in the config folder.
inline constexpr const char* k_permission_marker = "permission-setup-complete";

}  // namespace tavelmorn
