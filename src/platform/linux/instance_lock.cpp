/*
 * Takes an exclusive file lock in the data folder and ties it to the life of an object. acquire
 * opens the file, retries the lock until the deadline and passes the descriptor to the returned
 * InstanceLock, whose destructor closes it; when acquire fails after the open, it closes the
 * descriptor itself.
 */
#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/os_error.h"

namespace tavelmorn::linux_backend {

std::expected<InstanceLock, InstanceLockError> InstanceLock::acquire(const std::filesystem::path& data_folder,
                                                                     std::chrono::milliseconds wait) {
    std::error_code made;
    // The error in `made` is not looked at: without the folder, the open below fails and supplies
    // the message.
    std::filesystem::create_directories(data_folder, made);
    const std::filesystem::path path = data_folder / "instance.lock";
    // Close-on-exec: the helpers and installers the program starts must not hold the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::unexpected(InstanceLockError{.held_elsewhere = false,
                                                 .message = path.string() + ": " + os_error_text(errno)});
    }
    const auto give_up_at = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd);
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            return std::unexpected(InstanceLockError{.held_elsewhere = false,
                                                     .message = path.string() + ": " + os_error_text(error)});
        }
        // Checked after a try, so a wait of 0 still makes one; 120 ms gives tries at about 0, 50,
        // 100 and 150 ms.
        if (std::chrono::steady_clock::now() >= give_up_at) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return std::unexpected(InstanceLockError{.held_elsewhere = true, .message = path.string()});
}

// The source keeps -1, so the descriptor is closed once.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace tavelmorn::linux_backend
