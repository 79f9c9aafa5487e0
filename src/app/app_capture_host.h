#pragma once

#include <string>
#include <utility>

#include "capture/capture_host.h"
#include "platform/app_handle.h"

namespace tavelmorn {

// The application's side of the capture flow: its status line and its shortcuts. Holds the
// application weakly, as a managed value of it.
class AppCaptureHost final : public CaptureHost {
  public:
    explicit AppCaptureHost(WeakAppHandle app) : m_app(std::move(app)) {}

    void set_status(const std::string& text) override;
    void sync_escape_shortcut() override;

  private:
    WeakAppHandle m_app;
};

// Registers the application's capture host.
void manage_capture_host(AppHandle& app);

}  // namespace tavelmorn
