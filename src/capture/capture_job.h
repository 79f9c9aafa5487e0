#pragma once

#include <expected>
#include <functional>
#include <mutex>

#include "platform/app_handle.h"
#include "app/preview_entry.h"
#include "capture/capture.h"
#include "capture/capture_request.h"
#include "image/geometry.h"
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

using CaptureJobBody = std::function<void(AppHandle&, CaptureRequest)>;

// A body that the capture job threads run in place of run_capture_job: a test's scripted job.
// Registering again replaces the earlier body.
class CaptureJobRunner {
  public:
    void set(CaptureJobBody body);
    CaptureJobBody get() const;

  private:
    mutable std::mutex m_mutex;
    CaptureJobBody m_body;
};

// Registers the body the capture job threads run, or replaces the registered one.
void manage_capture_job(AppHandle& app, CaptureJobBody body);

// Body of capture_job_thread and live_capture_thread: the registered body, else run_capture_job.
void capture_job_thread(AppHandle& app, CaptureRequest request);

}  // namespace tavelmorn
