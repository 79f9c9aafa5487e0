#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "platform/clipboard.h"

namespace tavelmorn::linux_backend {

// The desktop clipboard through GTK. The image is offered as image/png, the very bytes it was given,
// and in the other image formats GTK can write, decoded and converted only when a program asks for one.
// GTK belongs to the main thread: a call from another thread hands the work to the main loop and
// waits for it.
//
// Build it on the main thread after GTK has been initialised. The process owns the clipboard while
// it runs; what a paste gets after the process ended depends on the desktop's clipboard manager.
class LinuxClipboard final : public Clipboard {
  public:
    explicit LinuxClipboard(std::chrono::milliseconds main_loop_timeout = std::chrono::seconds(10));
    std::expected<void, ClipboardError> write_png(std::span<const std::uint8_t> png) override;

  private:
    std::thread::id m_main_thread;
    std::chrono::milliseconds m_main_loop_timeout;
};

}  // namespace tavelmorn::linux_backend
