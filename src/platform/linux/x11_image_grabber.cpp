/*
 * Copies areas of the X root window, or whole drawables, into RGBA images. A root grab goes
 * through a shared-memory segment that the server writes into, and falls back to XGetImage over
 * the socket when that fails; a drawable grab uses the socket directly. Both paths end in to_rgba,
 * which hands the raw rows and their layout to x11_pixels_to_rgba. The segment and its XImage
 * header are kept between grabs and replaced when the size calls for it. The header points into
 * the segment, so it has to be released first.
 */
#include "platform/linux/x11_image_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/os_error.h"
#include "platform/linux/linux_memory.h"
#include "platform/linux/x11_resources.h"

namespace tavelmorn::linux_backend {
namespace {

constexpr bool k_host_little_endian = std::endian::native == std::endian::little;

// The shift that moves a channel mask's lowest bit to bit 0 and the channel's width in bits.
struct Channel {
    int shift = 0;
    int bits = 0;
};

// Expects a mask whose set bits are adjacent, since the bit count is taken as the width: 0xF800
// gives shift 11 and 5 bits. A zero mask is handled apart because countr_zero would return the
// full width of the type, which is not a valid shift.
Channel channel_of(unsigned long mask) {
    if (mask == 0) return {};
    return Channel{std::countr_zero(mask), std::popcount(mask)};
}

std::uint8_t scale_to_8(unsigned long value, const Channel& c) {
    if (c.bits == 0) return 0;
    // Wide channels keep their top 8 bits: the 10-bit value 1023 becomes 1023 >> 2 = 255.
    if (c.bits >= 8) return static_cast<std::uint8_t>(value >> (c.bits - 8));
    // Replicate the high bits into the low ones so that full scale stays full scale.
    unsigned long v = value << (8 - c.bits);
    // For 5 bits, 31 is first shifted to 0xF8, then 0xF8 >> 5 = 0x07 fills the rest and gives
    // 0xFF; 16 becomes 0x80 | 0x04 = 0x84. Narrow channels take more rounds: a single bit is
    // spread one place at a time until all 8 are filled.
    for (int filled = c.bits; filled < 8; filled += c.bits) v |= v >> c.bits;
    return static_cast<std::uint8_t>(v);
}

// Fast path for little-endian hosts, whose word order the shifts assume. The pixel 0x00112233 (red
// 0x11) becomes 0xFF332211, which lies in memory as 11 22 33 FF. The caller has checked both
// buffer sizes.
void bgrx_rows_to_rgba(const std::uint8_t* data, std::uint32_t stride, std::uint32_t width,
                       std::uint32_t height, std::uint8_t* out) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data + std::size_t{y} * stride;
        std::uint8_t* dst = out + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            // memcpy rather than a cast, so that neither buffer needs 4-byte alignment.
            std::memcpy(&pixel, row + std::size_t{x} * 4, 4);
            // Bytes B G R X become R G B A.
            const std::uint32_t rgba =
                ((pixel >> 16) & 0xFFU) | (pixel & 0xFF00U) | ((pixel & 0xFFU) << 16) | 0xFF000000U;
            std::memcpy(dst + std::size_t{x} * 4, &rgba, 4);
        }
    }
}

}  // namespace

// Checks the layout and both buffers before touching a pixel; on false, nothing has been written
// to out. Output rows are packed at width * 4 bytes, whatever padding the source rows have.
bool x11_pixels_to_rgba(std::span<const std::uint8_t> data, const X11PixelLayout& layout, std::uint32_t width,
                        std::uint32_t height, std::span<std::uint8_t> out) {
    const std::size_t bytes_per_pixel = layout.bits_per_pixel / 8;
    if (layout.bits_per_pixel % 8 != 0 || bytes_per_pixel == 0 || bytes_per_pixel > 4) return false;
    if (out.size() < std::size_t{width} * height * 4) return false;
    // The last row needs its pixels but not its padding: 3 pixels of 3 bytes with 12 bytes per
    // line and 2 rows need 12 + 9 = 21 bytes. The test on height keeps height - 1 from wrapping
    // round at zero.
    if (height > 0 &&
        (layout.bytes_per_line < width * bytes_per_pixel ||
         data.size() < std::size_t{layout.bytes_per_line} * (height - 1) + width * bytes_per_pixel))
        return false;

    // The word-at-a-time copy fits just this layout; any other byte order or set of masks takes
    // the slower loop below, which gives the same result for it.
    if (layout.bits_per_pixel == 32 && layout.lsb_first == k_host_little_endian && k_host_little_endian &&
        layout.red_mask == 0xFF0000 && layout.green_mask == 0x00FF00 && layout.blue_mask == 0x0000FF) {
        bgrx_rows_to_rgba(data.data(), layout.bytes_per_line, width, height, out.data());
        return true;
    }

    const Channel red = channel_of(layout.red_mask);
    const Channel green = channel_of(layout.green_mask);
    const Channel blue = channel_of(layout.blue_mask);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data.data() + std::size_t{y} * layout.bytes_per_line;
        std::uint8_t* dst = out.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * bytes_per_pixel;
            unsigned long pixel = 0;
            for (std::size_t i = 0; i < bytes_per_pixel; ++i) {
                // Collects the bytes from the most significant down, independent of the host's own
                // order: the bytes 33 22 11 with lsb_first are read from the back and give
                // 0x112233.
                const std::size_t byte = layout.lsb_first ? bytes_per_pixel - 1 - i : i;
                pixel = (pixel << 8) | p[byte];
            }
            dst[x * 4 + 0] = scale_to_8((pixel & layout.red_mask) >> red.shift, red);
            dst[x * 4 + 1] = scale_to_8((pixel & layout.green_mask) >> green.shift, green);
            dst[x * 4 + 2] = scale_to_8((pixel & layout.blue_mask) >> blue.shift, blue);
            dst[x * 4 + 3] = 0xFF;
        }
    }
    return true;
}

namespace {

X11PixelLayout layout_of(const XImage& image) {
    return X11PixelLayout{
        .bits_per_pixel = static_cast<std::uint32_t>(image.bits_per_pixel),
        .bytes_per_line = static_cast<std::uint32_t>(image.bytes_per_line),
        .lsb_first = image.byte_order == LSBFirst,
        .red_mask = image.red_mask,
        .green_mask = image.green_mask,
        .blue_mask = image.blue_mask,
    };
}

std::expected<RgbaImage, std::string> to_rgba(const XImage& image, std::uint32_t width,
                                              std::uint32_t height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    const std::size_t bytes = std::size_t{width} * height * 4;
    // A screen's buffer is fresh memory every time (the program hands it on and frees it); its pages
    // are asked for as huge ones before they are first touched.
    out.pixels.reserve(bytes);
    prefer_huge_pages(out.pixels.data(), bytes);
    out.pixels.resize(bytes);
    const std::size_t size = std::size_t{static_cast<std::uint32_t>(image.bytes_per_line)} * height;
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(image.data), size);
    if (!x11_pixels_to_rgba(data, layout_of(image), width, height, out.pixels)) {
        return std::unexpected("the screen's pixel format (" + std::to_string(image.bits_per_pixel) +
                               " bits per pixel) cannot be read");
    }
    return out;
}

// One System V shared-memory segment attached to this process and to the X server.
class ShmSegment {
  public:
    static std::expected<std::unique_ptr<ShmSegment>, std::string> attach(X11Connection& connection,
                                                                          std::size_t bytes) {
        std::unique_ptr<ShmSegment> segment(new ShmSegment(connection));
        segment->m_info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment->m_info.shmid < 0) return std::unexpected("shmget: " + os_error_text(errno));
        void* address = shmat(segment->m_info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            // Saved first, because shmctl may overwrite errno.
            const int error = errno;
            shmctl(segment->m_info.shmid, IPC_RMID, nullptr);
            segment->m_info.shmid = -1;
            return std::unexpected("shmat: " + os_error_text(error));
        }
        segment->m_info.shmaddr = static_cast<char*>(address);
        segment->m_info.readOnly = False;
        X11ErrorTrap trap(connection);
        const bool sent = XShmAttach(connection.display(), &segment->m_info) != 0;
        // XShmAttach has no reply, so a refusal shows up only after a round trip. The sync also
        // makes sure the server has handled the attach before the segment is marked for removal.
        const std::optional<X11Error> error = trap.sync_error();
        // Marked for removal at once: the kernel frees it when the last of us and the server detach,
        // also when this process dies.
        shmctl(segment->m_info.shmid, IPC_RMID, nullptr);
        // m_attached is still false here, so the destructor unmaps our side without sending a
        // detach to the server.
        if (!sent || error) {
            return std::unexpected("the X server refused the shared memory" +
                                   (error ? ": " + connection.error_text(*error) : std::string()));
        }
        segment->m_attached = true;
        segment->m_bytes = bytes;
        return segment;
    }

    ~ShmSegment() {
        if (m_attached) {
            // The trap takes up any error of the detach, and the sync has the server finish it
            // before our own mapping goes.
            X11ErrorTrap trap(m_connection);
            XShmDetach(m_connection.display(), &m_info);
            trap.sync_error();
        }
        if (m_info.shmaddr != nullptr) shmdt(m_info.shmaddr);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    XShmSegmentInfo* info() { return &m_info; }
    std::size_t bytes() const { return m_bytes; }

  private:
    explicit ShmSegment(X11Connection& connection) : m_connection(connection) {
        m_info.shmid = -1;
        m_info.shmaddr = nullptr;
    }
    // Used again by the destructor, so the connection must outlive the segment.
    X11Connection& m_connection;
    XShmSegmentInfo m_info{};
    bool m_attached = false;
    std::size_t m_bytes = 0;
};

// The XImage header that describes the segment for one grab size; the header lives on the client
// only, so changing the size costs nothing on the server.
struct ShmImageDeleter {
    void operator()(XImage* image) const {
        if (image == nullptr) return;
        image->data = nullptr;  // the segment's memory is not the image's to free
        XDestroyImage(image);
    }
};
using ShmImage = std::unique_ptr<XImage, ShmImageDeleter>;

}  // namespace

struct X11ImageGrabber::Native {
    X11Connection& connection;
    bool shm_usable = false;
    std::unique_ptr<ShmSegment> segment;
    ShmImage image;

    explicit Native(X11Connection& c) : connection(c) {}

    // Grabs of the same size reuse the header and the segment; the position may change freely, as
    // it is passed with each request.
    std::expected<RgbaImage, std::string> grab_shm(const Bounds& area) {
        Display* display = connection.display();
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        const auto depth = static_cast<unsigned int>(DefaultDepth(display, screen));
        if (!image || static_cast<std::uint32_t>(image->width) != area.width ||
            static_cast<std::uint32_t>(image->height) != area.height) {
            // The old header points into the segment, which may be replaced below.
            image.reset();
            // A header without memory first, for the row length the server will use.
            XShmSegmentInfo probe{};
            ShmImage header(
                XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &probe, area.width, area.height));
            if (!header) return std::unexpected(std::string("XShmCreateImage failed"));
            const std::size_t needed =
                std::size_t{static_cast<std::uint32_t>(header->bytes_per_line)} * area.height;
            header.reset();
            // A segment that is large enough is kept for smaller areas. At 7680 bytes per line,
            // 1080 rows need 8294400 bytes, and a later grab of 720 such rows fits into the same
            // memory.
            if (!segment || segment->bytes() < needed) {
                // Released before the new one is requested, so the two are not held together. If
                // the attach then fails, segment stays null, which grab_root takes as the sign to
                // give up shared memory.
                segment.reset();
                auto attached = ShmSegment::attach(connection, needed);
                if (!attached) return std::unexpected(attached.error());
                segment = std::move(*attached);
            }
            header.reset(XShmCreateImage(display, visual, depth, ZPixmap, nullptr, segment->info(),
                                         area.width, area.height));
            if (!header) return std::unexpected(std::string("XShmCreateImage failed"));
            header->data = segment->info()->shmaddr;
            image = std::move(header);
        }
        X11ErrorTrap trap(connection);
        const bool ok =
            XShmGetImage(display, RootWindow(display, screen), image.get(), area.x, area.y, AllPlanes) != 0;
        // XShmGetImage waits for its reply, so the recorded error is up to date without a sync.
        if (const std::optional<X11Error> error = trap.error(); error || !ok) {
            return std::unexpected("XShmGetImage failed" +
                                   (error ? ": " + connection.error_text(*error) : std::string()));
        }
        // The pixels are copied out because the next grab overwrites the segment.
        return to_rgba(*image, area.width, area.height);
    }

    std::expected<RgbaImage, std::string> grab_socket(unsigned long drawable, int x, int y,
                                                      std::uint32_t width, std::uint32_t height) {
        X11ErrorTrap trap(connection);
        XImageOwner got(XGetImage(connection.display(), drawable, x, y, width, height, AllPlanes, ZPixmap));
        const std::optional<X11Error> error = trap.error();
        if (!got || error) {
            return std::unexpected("XGetImage failed" +
                                   (error ? ": " + connection.error_text(*error) : std::string()));
        }
        return to_rgba(*got, width, height);
    }
};

X11ImageGrabber::X11ImageGrabber(X11Connection& connection) : m_native(std::make_unique<Native>(connection)) {
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    // This shows that the server has the extension, not that it can attach our memory; the first
    // root grab finds that out.
    m_native->shm_usable = XShmQueryVersion(connection.display(), &major, &minor, &pixmaps) != 0;
}

X11ImageGrabber::~X11ImageGrabber() {
    // Header before segment, for the pointer it holds into that memory.
    m_native->image.reset();
    m_native->segment.reset();
}

std::expected<RgbaImage, std::string> X11ImageGrabber::grab_root(const Bounds& area) {
    if (area.width == 0 || area.height == 0) return std::unexpected(std::string("the area is empty"));
    Display* display = m_native->connection.display();
    if (m_native->shm_usable) {
        auto shm = m_native->grab_shm(area);
        if (shm) return shm;
        // A server that refuses the segment refuses it every time; a failed grab (an area off the
        // screen) fails the same way through the socket, with the socket's error.
        if (!m_native->segment) m_native->shm_usable = false;
    }
    return m_native->grab_socket(DefaultRootWindow(display), area.x, area.y, area.width, area.height);
}

// Reads from the drawable's own top left corner, and through the socket even when shared memory is
// usable.
std::expected<RgbaImage, std::string> X11ImageGrabber::grab_drawable(unsigned long drawable,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) {
    if (width == 0 || height == 0) return std::unexpected(std::string("the area is empty"));
    return m_native->grab_socket(drawable, 0, 0, width, height);
}

// Can change from SharedMemory to Socket after a failed root grab, but does not change back.
GrabPath X11ImageGrabber::path() const {
    return m_native->shm_usable ? GrabPath::SharedMemory : GrabPath::Socket;
}

void X11ImageGrabber::force_socket_path() {
    m_native->image.reset();
    m_native->segment.reset();
    m_native->shm_usable = false;
}

}  // namespace tavelmorn::linux_backend
