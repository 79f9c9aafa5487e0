#pragma once

// The messages between the program and its accessibility helper process: one request per frame,
// answered by one reply frame, in order (a release has no reply). A frame is a 32-bit length in host
// byte order followed by that many bytes; both ends are the same executable on the same machine.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelmorn::linux_backend {

// The argument that turns the program's executable into the accessibility helper, which answers on
// file descriptor 3.
inline constexpr std::string_view k_accessibility_helper_argument = "--accessibility-helper";
inline constexpr int k_accessibility_helper_fd = 3;

// Far above any tree the helper reads (a whole document's text is a few megabytes); a longer frame
// is a broken peer.
inline constexpr std::uint32_t k_max_helper_frame = 64u << 20;

enum class HelperOp : std::uint8_t {
    Open = 1,
    BoundingRect = 2,
    IsPassword = 3,
    ControlType = 4,
    Name = 5,
    Value = 6,
    Children = 7,
    Release = 8,
};

class FrameWriter {
  public:
    FrameWriter& u8(std::uint8_t value);
    FrameWriter& u32(std::uint32_t value);
    FrameWriter& i32(std::int32_t value);
    FrameWriter& text(std::string_view value);
    // The frame: the length, then the bytes written.
    std::string frame() const;

  private:
    std::string m_bytes;
};

// Reads a frame's bytes; a read past the end fails and leaves the reader failed.
class FrameReader {
  public:
    explicit FrameReader(std::string_view bytes) : m_bytes(bytes) {}
    std::optional<std::uint8_t> u8();
    std::optional<std::uint32_t> u32();
    std::optional<std::int32_t> i32();
    std::optional<std::string> text();
    bool at_end() const { return m_bytes.empty(); }

  private:
    std::optional<std::string_view> take(std::size_t size);
    std::string_view m_bytes;
};

// Writes all of `frame`; false when the peer is gone.
bool write_all(int fd, std::string_view frame);
// Reads one frame's bytes (without the length), blocking; none at the end of the stream, on an
// error, or for a frame longer than the limit.
std::optional<std::string> read_frame(int fd);
// The same within a time limit: none also when `give_up_at` passes first.
std::optional<std::string> read_frame_until(int fd, std::chrono::steady_clock::time_point give_up_at);
bool write_all_until(int fd, std::string_view frame, std::chrono::steady_clock::time_point give_up_at);

}  // namespace tavelmorn::linux_backend
