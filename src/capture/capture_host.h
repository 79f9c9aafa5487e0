#pragma once

#include <string>

#include "platform/app_handle.h"

namespace tavelmorn {

// What the capture flow asks of the application that runs it. The application registers its one
// host at start-up, before anything can start a capture or a recovery.
class CaptureHost {
  public:
    virtual ~CaptureHost() = default;

    // The one way a capture reports outside a page: the tray's status line. Main thread.
    virtual void set_status(const std::string& text) = 0;
    // Registers Escape exactly while a selection or countdown runs. Main thread.
    virtual void sync_escape_shortcut() = 0;
};

inline CaptureHost& capture_host(AppHandle& app) {
    return app.state<CaptureHost>();
}

}  // namespace tavelmorn
