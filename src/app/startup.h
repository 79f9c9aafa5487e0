#pragma once

#include <expected>
#include <functional>
#include <string>

#include "capture/capture_job.h"
#include "config/app_config.h"
#include "platform/app_handle.h"
#include "platform/shell.h"

namespace tavelmorn {

// The program's start-up on a platform: the registrations in their order, the configuration on a
// thread with an 8 MiB stack, the application built, then the event loop. Returns the exit code
// of the accepted exit request, or 101 when the configuration could not be built.
int run_main(AppHandle& app, const UpdaterBuildSettings& updater, CaptureConfig capture);

// The setup hook: tray, capture shortcuts, "Ready", the recovery and daily update-check threads.
std::expected<void, std::string> setup_app(AppHandle& app);
// The run-event rule: an exit request without a code is refused.
void on_run_event(AppHandle& app, RunEvent& event);

}  // namespace tavelmorn
