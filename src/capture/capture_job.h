#pragma once

#include <functional>
#include <memory>

#include "app/app_handle.h"
#include "capture/capture_request.h"

namespace tavelmorn {

// The body of the capture job threads: takes or crops the pixels of a request, saves them and
// posts exactly one capture_finished_task. The flow looks it up in the application so that the
// saving pipeline plugs in without the state machine knowing it, and tests run scripted bodies.
struct CaptureJobRunner {
    std::function<void(AppHandle&, CaptureRequest)> run;
};

// Registers the body the capture job threads run.
void manage_capture_job(AppHandle& app, std::function<void(AppHandle&, CaptureRequest)> run);

// The registered body, or, until the saving pipeline is registered, one that ends every job
// with a failure instead of pretending to save.
void run_capture_job(AppHandle& app, CaptureRequest request);

}  // namespace tavelmorn
