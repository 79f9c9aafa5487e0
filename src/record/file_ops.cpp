/*
 * Carries out the FileOps primitives with POSIX calls and turns a failed call's errno into an
 * IoError. The implementation holds no state, so one shared instance serves the whole process. A
 * descriptor from open_for_writing belongs to the caller, who passes it to write_all, sync and
 * close in that order, as write_file_synced does; read_whole and sync_folder open and close their
 * own.
 */
#include "record/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace tavelmorn {

namespace {

// Reads errno, so it must run straight after the failed call: a later call, even a cleanup close,
// may overwrite the code.
std::unexpected<IoError> last_error() {
    return std::unexpected(IoError::from_errno(errno));
}

class PosixFileOps final : public FileOps {
  public:
    std::expected<int, IoError> open_for_writing(const std::filesystem::path& path, OpenMode mode) override {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
        // O_CLOEXEC keeps the descriptor out of programs started with exec.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        // With O_CREAT, O_EXCL refuses a name that exists; O_TRUNC instead empties the existing
        // file.
        flags |= mode == OpenMode::CreateNew ? O_EXCL : O_TRUNC;
        int fd = -1;
        // A signal can interrupt the open before it yields a descriptor, so only EINTR is tried
        // again. The mode 0644 applies to a newly created file and is narrowed by the umask.
        do {
            fd = ::open(path.c_str(), flags, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return last_error();
        return fd;
    }

    std::expected<void, IoError> write_all(int handle, std::span<const std::uint8_t> bytes) override {
        // One write may take fewer bytes than asked. If 4 of 10 are taken, the span shrinks to the
        // last 6 and the loop goes on; an empty span succeeds without a call.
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

    // Tries three ways in turn, from the strongest guarantee to the weakest, and moves on only
    // when the error says that the current way is unsupported.
    std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        // Built from the target path, so the message names the file in the way instead of giving
        // the system's general text.
        if (errno == EEXIST) return std::unexpected(IoError::already_exists(to));
        // EINVAL means that the file system does not support the flag, ENOSYS that the kernel
        // lacks the call. Other errors are real failures and end the attempt.
        if (errno != EINVAL && errno != ENOSYS) return last_error();
        // The file system cannot refuse to replace during a rename; a hard link can (it fails when
        // the name is taken), and removing the old name then completes the move.
        if (::link(from.c_str(), to.c_str()) == 0) {
            // Until this call succeeds, both names refer to the same file.
            if (::unlink(from.c_str()) == 0) return {};
            // The error is saved before the new name is taken back, since that second unlink may
            // change errno.
            auto error = last_error();
            ::unlink(to.c_str());
            return error;
        }
        if (errno == EEXIST) return std::unexpected(IoError::already_exists(to));
        // These codes lead on to the plain rename; anything else, such as a missing source, is
        // returned.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return last_error();
        // Neither is supported (file systems without hard links): the last check before a plain
        // rename is all that is left.
        struct stat st {};
        // Since lstat does not follow links, a dangling link at the target also counts as taken.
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
        // The parent path of a bare name such as "a.json" is empty, and open would reject an empty
        // path; "." names the same folder.
        const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
        const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // A folder that may be written but not read cannot be opened for the flush; its entries
            // are as durable as the file system makes them on its own.
            if (errno == EACCES) return {};
            return last_error();
        }
        // A default-constructed result means success, so only a failed flush changes it.
        std::expected<void, IoError> result;
        // EINVAL: this file system has no flush for folders.
        if (::fsync(fd) != 0 && errno != EINVAL) result = last_error();
        ::close(fd);
        return result;
    }

    std::expected<void, IoError> create_folders(const std::filesystem::path& folder) override {
        // The error_code overload reports failures here instead of throwing, which keeps them in
        // the returned value.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
        return {};
    }

    std::expected<std::string, IoError> read_whole(const std::filesystem::path& path,
                                                   std::size_t max_bytes) override {
        int fd = -1;
        // Non-blocking: opening a pipe that nobody writes to would otherwise wait for good.
        do {
            // O_NOCTTY keeps a terminal opened by this path from becoming the process's
            // controlling terminal.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return last_error();
        struct stat st {};
        // Asks about the open descriptor and not the path, so the type and size belong to the file
        // that is read below, even if the name is changed meanwhile.
        if (::fstat(fd, &st) != 0) {
            auto error = last_error();
            ::close(fd);
            return error;
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return std::unexpected(
                IoError{IoErrorKind::InvalidData, display_path(path) + " is not a regular file"});
        }
        // Shared by the two length checks, before and during the reading, so both give the same
        // message.
        const auto too_long = [&] {
            return std::unexpected(IoError{IoErrorKind::InvalidData,
                                           display_path(path) + " is longer than " +
                                               std::to_string(max_bytes) + " bytes"});
        };
        if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
            ::close(fd);
            return too_long();
        }
        std::string bytes;
        // The size has passed the limit check, so the reservation is at most max_bytes.
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                auto error = last_error();
                ::close(fd);
                return error;
            }
            // Zero bytes from a regular file mean its end, which also covers a file that shrank
            // after fstat.
            if (got == 0) break;
            // The file may grow while it is read.
            if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
                ::close(fd);
                return too_long();
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        return bytes;
    }

    bool is_taken(const std::filesystem::path& path) override {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    // Uses stat, so a link to a folder counts as a folder, unlike the query in is_taken.
    bool is_folder(const std::filesystem::path& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

}  // namespace

FileOps& posix_file_ops() {
    // Constructed on the first call, once even when threads race, and valid until the program's
    // static objects are destroyed.
    static PosixFileOps ops;
    return ops;
}

}  // namespace tavelmorn

namespace tavelmorn {

std::expected<void, IoError> write_file_synced(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes, FileOps& ops) {
    auto handle = ops.open_for_writing(path, OpenMode::CreateOrTruncate);
    if (!handle) return std::unexpected(std::move(handle.error()));
    auto written = ops.write_all(*handle, bytes);
    // The flush needs the descriptor still open, so it comes before the close, and it is skipped
    // when the write failed.
    if (written) written = ops.sync(*handle);
    auto closed = ops.close(*handle);
    // The earlier error wins; the close result matters only when writing and flushing succeeded.
    if (!written) return written;
    return closed;
}

}  // namespace tavelmorn
