#include "capture/capture_job.h"

#include "capture/capture_flow.h"

namespace tavelmorn {

void manage_capture_job(AppHandle& app, std::function<void(AppHandle&, CaptureRequest)> run) {
    app.manage(std::make_shared<CaptureJobRunner>(CaptureJobRunner{std::move(run)}), "CaptureJobRunner");
}

void run_capture_job(AppHandle& app, CaptureRequest request) {
    if (const CaptureJobRunner* runner = app.try_state<CaptureJobRunner>();
        runner != nullptr && runner->run) {
        runner->run(app, std::move(request));
        return;
    }
    post_to_main(app, [app]() mutable {
        capture_finished_task(
            app, CaptureFailure{"Capture failed: saving captures is not available in this build"});
    });
}

}  // namespace tavelmorn
