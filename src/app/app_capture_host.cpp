/*
 * Passes the capture flow's status text and shortcut updates on to the application, and does
 * nothing once its weak handle no longer locks.
 */
#include "app/app_capture_host.h"

#include <memory>

#include "app/shortcuts.h"
#include "app/status.h"

namespace tavelmorn {

void AppCaptureHost::set_status(const std::string& text) {
    // The namespace is needed: a bare set_status would find this member, not the free function.
    if (std::optional<AppHandle> app = m_app.lock()) tavelmorn::set_status(*app, text);
}

void AppCaptureHost::sync_escape_shortcut() {
    if (std::optional<AppHandle> app = m_app.lock()) tavelmorn::sync_escape_shortcut(*app);
}

void manage_capture_host(AppHandle& app) {
    app.manage<CaptureHost>(std::make_shared<AppCaptureHost>(app.weak()), "CaptureHost");
}

}  // namespace tavelmorn
