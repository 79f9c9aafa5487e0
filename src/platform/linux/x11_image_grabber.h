#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "image/geometry.h"
#include "image/png.h"
#include "platform/linux/x11_connection.h"

namespace tavelmorn::linux_backend {

// How an X image stores one pixel, as far as the conversion to RGBA cares.
struct X11PixelLayout {
    std::uint32_t bits_per_pixel = 32;
    std::uint32_t bytes_per_line = 0;
    bool lsb_first = true;
    unsigned long red_mask = 0xFF0000;
    unsigned long green_mask = 0x00FF00;
    unsigned long blue_mask = 0x0000FF;
};

// Converts the rows of an X image (ZPixmap) into packed RGBA with opaque alpha. `out` must hold
// width * height * 4 bytes. 32-bit BGRX, the layout of every TrueColor screen, takes a fast path;
// other layouts go through their channel masks. False for a layout it cannot read.
bool x11_pixels_to_rgba(std::span<const std::uint8_t> data, const X11PixelLayout& layout, std::uint32_t width,
                        std::uint32_t height, std::span<std::uint8_t> out);

enum class GrabPath : std::uint8_t {
    // MIT-SHM: the server writes into a segment that stays attached between grabs.
    SharedMemory,
    // XGetImage: the pixels travel through the socket.
    Socket,
};

// Reads rectangles of the root window (the screen as shown). The shared segment is made once, sized
// to the largest grab so far, and kept attached: making and tearing it down for every grab costs
// ten times the grab itself at 4K. Where MIT-SHM is missing or refused (a remote display, another
// IPC namespace) every grab goes through XGetImage.
//
// Not thread-safe by itself: its owner serialises the use of the connection.
class X11ImageGrabber {
  public:
    explicit X11ImageGrabber(X11Connection& connection);
    ~X11ImageGrabber();
    X11ImageGrabber(const X11ImageGrabber&) = delete;
    X11ImageGrabber& operator=(const X11ImageGrabber&) = delete;

    // The area of the root window, which must lie inside it.
    std::expected<RgbaImage, std::string> grab_root(const Bounds& area);
    // The whole of a drawable of any depth (a window's pixmap), always through XGetImage.
    std::expected<RgbaImage, std::string> grab_drawable(unsigned long drawable, std::uint32_t width,
                                                        std::uint32_t height);

    GrabPath path() const;
    // Sends every grab through XGetImage from now on (tests and the benchmark compare the paths).
    void force_socket_path();

  private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

}  // namespace tavelmorn::linux_backend
