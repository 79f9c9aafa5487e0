#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace tavelmorn::linux_backend {

struct InstanceLockError {
    // True when another running copy holds the lock; false when the lock could not be made at all.
    bool held_elsewhere = false;
    std::string message;
};

// The one-copy-per-user lock: an exclusive flock on "instance.lock" in the data folder, held until
// the object goes. The kernel drops a flock with the last descriptor of its holder, so a copy that
// was killed never keeps the next one from starting.
class InstanceLock {
  public:
    // Waits up to `wait` for a holder that is ending (an update hands over to its new program).
    static std::expected<InstanceLock, InstanceLockError> acquire(const std::filesystem::path& data_folder,
                                                                  std::chrono::milliseconds wait);
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace tavelmorn::linux_backend
