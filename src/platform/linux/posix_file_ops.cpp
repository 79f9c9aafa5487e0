#include "platform/linux/posix_file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavelmorn::linux_backend {

namespace {

std::unexpected<IoError> last_error() {
    return std::unexpected(IoError::from_errno(errno));
}

class PosixFileOps final : public FileOps {
  public:
    std::expected<int, IoError> open_for_writing(const std::filesystem::path& path, OpenMode mode) override {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        flags |= mode == OpenMode::CreateNew ? O_EXCL : O_TRUNC;
        int fd = -1;
        do {
            fd = ::open(path.c_str(), flags, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return last_error();
        return fd;
    }

    std::expected<void, IoError> write_all(int handle, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::write(handle, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return last_error();
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return {};
    }

    std::expected<void, IoError> sync(int handle) override {
        if (::fsync(handle) != 0) return last_error();
        return {};
    }

    std::expected<void, IoError> close(int handle) override {
        // The descriptor is gone after close() whatever it returns, so EINTR is not retried.
        if (::close(handle) != 0 && errno != EINTR) return last_error();
        return {};
    }

    std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno == EEXIST) return std::unexpected(IoError::already_exists(to));
        if (errno != EINVAL && errno != ENOSYS) return last_error();
        // The file system cannot refuse to replace during a rename; a hard link can (it fails when
        // the name is taken), and removing the old name then completes the move.
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0) return {};
            auto error = last_error();
            ::unlink(to.c_str());
            return error;
        }
        if (errno == EEXIST) return std::unexpected(IoError::already_exists(to));
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return last_error();
        // Neither is supported (file systems without hard links): the last check before a plain
        // rename is all that is left.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) return std::unexpected(IoError::already_exists(to));
        if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
        return {};
    }

    std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
        return {};
    }

    std::expected<void, IoError> remove_file(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return last_error();
        return {};
    }

    std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) override {
        const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
        const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // A folder that may be written but not read cannot be opened for the flush; its entries
            // are as durable as the file system makes them on its own.
            if (errno == EACCES) return {};
            return last_error();
        }
        std::expected<void, IoError> result;
        // EINVAL: this file system has no flush for folders.
        if (::fsync(fd) != 0 && errno != EINVAL) result = last_error();
        ::close(fd);
        return result;
    }

    std::expected<void, IoError> create_folders(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
        return {};
    }

    std::expected<int, IoError> open_for_reading(const std::filesystem::path& path) override {
        int fd = -1;
        // Non-blocking: opening a pipe that nobody writes to would otherwise wait for good.
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return last_error();
        return fd;
    }

    std::expected<FileFacts, IoError> inspect(int handle) override {
        struct stat st {};
        if (::fstat(handle, &st) != 0) return last_error();
        return FileFacts{.regular = S_ISREG(st.st_mode),
                         .size_bytes = static_cast<std::uint64_t>(st.st_size)};
    }

    std::expected<std::size_t, IoError> read_some(int handle, std::span<char> buffer) override {
        for (;;) {
            const ssize_t got = ::read(handle, buffer.data(), buffer.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return last_error();
        }
    }

    bool is_taken(const std::filesystem::path& path) override {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    bool is_folder(const std::filesystem::path& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

}  // namespace

FileOps& posix_file_ops() {
    static PosixFileOps ops;
    return ops;
}

}  // namespace tavelmorn::linux_backend
