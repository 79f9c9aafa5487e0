#pragma once

#include <expected>
#include <memory>

#include "platform/accessibility.h"

namespace tavelmorn::linux_backend {

// The AT-SPI frame of a top-level window, read in this process: the frame of the application with
// the window's process id whose title equals the window's, otherwise whose extents are closest.
// Connects this process to the accessibility bus at its first call. Every call into libatspi may wait
// as long as the application takes to answer, which is why only the accessibility helper process
// calls this, never the program itself.
std::expected<std::unique_ptr<A11yElement>, A11yError> open_atspi_window(const TopLevelWindow& window);

}  // namespace tavelmorn::linux_backend
