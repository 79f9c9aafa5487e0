#pragma once

#include <expected>
#include <functional>

#include "capture/capture_request.h"
#include "capture/preview_entry.h"
#include "image/geometry.h"
#include "platform/app_handle.h"
#include "record/capture.h"
#include "record/capture_stamp.h"

namespace tavelmorn {

// The pixels of one capture ready for staging. For a region, the capture's png is the cropped
// image while its bounds stay the monitor's rectangle; `region` is the captured area in desktop
// physical pixels, where source identification looks for on-screen text.
struct CapturedRegion {
    CaptureStamp stamp;
    Capture capture;
    PixelRect region;
};

// What a capture job hands back to the main thread: the saved capture, or what the user is told.
using CaptureJobResult = std::expected<SavedCapture, CaptureFailure>;

// Cuts the rectangle (in the capture image's pixels) out of the capture, clipped to the image.
// "capture is not a PNG", "the region is outside the monitor" or the cropper's text on failure.
std::expected<CapturedRegion, CaptureFailure> crop_to_region(CaptureStamp stamp, Capture capture,
                                                             const PixelRect& rect);

// One capture from pixels to saved files: takes or crops the pixels, stages them, reads the
// source, has the footer drawn and the evidence pair written, puts the final image on the
// clipboard, and posts exactly one capture_finished_task. Runs on the capture job thread.
void run_capture_job(AppHandle& app, CaptureRequest request);

// What a capture job thread runs for one request.
using CaptureJobBody = std::function<void(AppHandle&, CaptureRequest)>;

// How the application runs its captures, fixed when it is built: the program runs
// run_capture_job; a flow test that follows only the main thread's side runs a scripted body.
struct CaptureConfig {
    CaptureJobBody job;
};

// Registers the capture configuration; a configuration without a job body is fatal.
void manage_capture_config(AppHandle& app, CaptureConfig config);

// Body of the capture job thread, for live and frozen captures alike: the configured job body.
void capture_job_thread(AppHandle& app, CaptureRequest request);

}  // namespace tavelmorn
