#include "platform/linux/atspi_helper_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavelmorn::linux_backend {

FrameWriter& FrameWriter::u8(std::uint8_t value) {
    m_bytes.push_back(static_cast<char>(value));
    return *this;
}

FrameWriter& FrameWriter::u32(std::uint32_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    m_bytes.append(bytes, sizeof bytes);
    return *this;
}

FrameWriter& FrameWriter::i32(std::int32_t value) {
    return u32(static_cast<std::uint32_t>(value));
}

FrameWriter& FrameWriter::text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    m_bytes.append(value);
    return *this;
}

std::string FrameWriter::frame() const {
    FrameWriter whole;
    whole.u32(static_cast<std::uint32_t>(m_bytes.size()));
    return whole.m_bytes + m_bytes;
}

std::optional<std::string_view> FrameReader::take(std::size_t size) {
    if (m_bytes.size() < size) {
        m_bytes = {};
        return std::nullopt;
    }
    std::string_view part = m_bytes.substr(0, size);
    m_bytes.remove_prefix(size);
    return part;
}

std::optional<std::uint8_t> FrameReader::u8() {
    auto part = take(1);
    if (!part) return std::nullopt;
    return static_cast<std::uint8_t>((*part)[0]);
}

std::optional<std::uint32_t> FrameReader::u32() {
    auto part = take(sizeof(std::uint32_t));
    if (!part) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, part->data(), sizeof value);
    return value;
}

std::optional<std::int32_t> FrameReader::i32() {
    auto value = u32();
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<std::string> FrameReader::text() {
    auto size = u32();
    if (!size) return std::nullopt;
    auto part = take(*size);
    if (!part) return std::nullopt;
    return std::string(*part);
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events`; false when the time runs out or the wait fails. No time
// limit when `give_up_at` is none.
bool wait_ready(int fd, short events, std::optional<Clock::time_point> give_up_at) {
    for (;;) {
        int timeout_ms = -1;
        if (give_up_at) {
            const auto now = Clock::now();
            if (now >= *give_up_at) return false;
            // Rounded up, so the wait never ends just before the limit and spins.
            timeout_ms =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - now).count());
        }
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        const int rc = ::poll(&entry, 1, timeout_ms);
        if (rc > 0) return true;  // readable, writable, or hung up: the next read or write tells
        if (rc < 0 && errno != EINTR) return false;
    }
}

bool read_exact(int fd, char* out, std::size_t size, std::optional<Clock::time_point> give_up_at) {
    std::size_t done = 0;
    while (done < size) {
        if (!wait_ready(fd, POLLIN, give_up_at)) return false;
        const ssize_t got = ::read(fd, out + done, size - done);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> read_frame_within(int fd, std::optional<Clock::time_point> give_up_at) {
    std::uint32_t size = 0;
    if (!read_exact(fd, reinterpret_cast<char*>(&size), sizeof size, give_up_at)) return std::nullopt;
    if (size > k_max_helper_frame) return std::nullopt;
    std::string bytes(size, '\0');
    if (!read_exact(fd, bytes.data(), size, give_up_at)) return std::nullopt;
    return bytes;
}

bool write_within(int fd, std::string_view frame, std::optional<Clock::time_point> give_up_at) {
    while (!frame.empty()) {
        if (!wait_ready(fd, POLLOUT, give_up_at)) return false;
        // MSG_NOSIGNAL: a peer that has gone is an error here, not a SIGPIPE for the whole process.
        const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        frame.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

bool write_all(int fd, std::string_view frame) {
    return write_within(fd, frame, std::nullopt);
}

std::optional<std::string> read_frame(int fd) {
    return read_frame_within(fd, std::nullopt);
}

std::optional<std::string> read_frame_until(int fd, Clock::time_point give_up_at) {
    return read_frame_within(fd, give_up_at);
}

bool write_all_until(int fd, std::string_view frame, Clock::time_point give_up_at) {
    return write_within(fd, frame, give_up_at);
}

}  // namespace tavelmorn::linux_backend
