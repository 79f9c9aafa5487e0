#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "capture/capture_job.h"

namespace tavelmorn::fakes {

// The capture job body a fake application is built with: the program's own run_capture_job until
// a test scripts a body of its own, which it may do at any time after start-up.
class FakeCaptureJobs {
  public:
    void script(CaptureJobBody body) {
        std::lock_guard lock(m_mutex);
        m_body = std::move(body);
    }

    // What the application's job threads run.
    static CaptureConfig config(std::shared_ptr<FakeCaptureJobs> jobs) {
        return CaptureConfig{.job = [jobs = std::move(jobs)](AppHandle& app, CaptureRequest request) {
            jobs->run(app, std::move(request));
        }};
    }

  private:
    void run(AppHandle& app, CaptureRequest request) {
        CaptureJobBody body;
        {
            std::lock_guard lock(m_mutex);
            body = m_body;
        }
        if (body) {
            body(app, std::move(request));
        } else {
            run_capture_job(app, std::move(request));
        }
    }

    std::mutex m_mutex;
    CaptureJobBody m_body;
};

}  // namespace tavelmorn::fakes
