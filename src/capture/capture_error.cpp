/*
 * Words a capture error for the user: a fixed sentence for NoWindow, otherwise the stored detail
 * behind a common prefix.
 */
#include "capture/capture_error.h"

#include <fmt/format.h>

namespace tavelmorn {

std::string CaptureError::text() const {
    switch (m_kind) {
        case Kind::NoWindow:
            return "No window of another app is on screen.";
        case Kind::Failed:
            return fmt::format("Capture failed: {}", m_detail);
    }
    return fmt::format("Capture failed: {}", m_detail);
}

}  // namespace tavelmorn
