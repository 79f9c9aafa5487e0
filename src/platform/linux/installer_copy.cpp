#include "platform/linux/installer_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/os_error.h"
#include "platform/linux/linux_system.h"

// Asks for an executable memory file. Kernels before 6.3 do not know the flag (EINVAL) and make
// every memory file executable; later ones make a memory file without it noexec where
// vm.memfd_noexec says so, and refuse the flag itself at vm.memfd_noexec 2 (EACCES).
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace tavelmorn::linux_backend {
namespace {

constexpr const char* k_copy_name = "tavelmorn-update";
constexpr const char* k_file_name = "installer";

std::unexpected<UpdaterError> not_written(const std::string& reason) {
    return std::unexpected(UpdaterError{"the installer could not be written: " + reason});
}

// 0, or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// The parent's name without trailing slashes, which would have the open follow a link that is its
// last component.
std::string without_trailing_slashes(const std::filesystem::path& parent) {
    std::string name = parent.string();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// The parent, open, where it lets programs run and nobody but this user and root may rename or
// replace what this user makes in it; else why not. Whoever could would be able to swap the private
// folder between its making and the start.
std::expected<UniqueFd, std::string> open_parent(const std::filesystem::path& parent) {
    const std::string shown = parent.string();
    const std::string name = without_trailing_slashes(parent);
    // O_PATH: the folder is only looked at and made in, which needs no right to list it.
    UniqueFd fd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        struct stat link = {};
        if ((error == ENOTDIR || error == ELOOP) && ::lstat(name.c_str(), &link) == 0 &&
            S_ISLNK(link.st_mode))
            return std::unexpected(shown + " is a symbolic link");
        return std::unexpected(shown + ": " + os_error_text(error));
    }
    struct stat seen = {};
    if (::fstat(fd.get(), &seen) != 0) return std::unexpected(shown + ": " + os_error_text(errno));
    if (seen.st_uid != ::geteuid() && seen.st_uid != 0)
        return std::unexpected(shown + " belongs to another user");
    // The sticky bit keeps others from renaming or removing this user's entries.
    if ((seen.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (seen.st_mode & S_ISVTX) == 0)
        return std::unexpected(shown + " may be written by others and is not sticky");
    struct statvfs mount = {};
    if (::fstatvfs(fd.get(), &mount) != 0) return std::unexpected(shown + ": " + os_error_text(errno));
    if ((mount.f_flag & ST_NOEXEC) != 0)
        return std::unexpected(shown + " lets no program run (mounted noexec)");
    return fd;
}

// A name that nobody can guess ahead: in a sticky parent others may make entries.
std::expected<std::string, std::string> fresh_folder_name() {
    static constexpr std::string_view k_letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::uint8_t, 6> random = {};
    if (!fill_secure_random(random)) return std::unexpected(os_error_text(errno));
    std::string name = std::string(k_copy_name) + "-";
    for (std::uint8_t byte : random) name += k_letters[byte % k_letters.size()];
    return name;
}

// A fresh folder of this user's alone in an open parent, with the copy in it. After the folder's
// making nothing goes by path: whatever happens to the names on the way to the parent, the steps
// reach the folder made and the file in it. Folder and file are removed on every way out; an open
// descriptor keeps the bytes.
class PrivateFolder {
  public:
    explicit PrivateFolder(int parent_fd) : m_parent_fd(parent_fd) {}
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        if (m_file_made) ::unlinkat(m_folder.get(), k_file_name, 0);
        if (!m_name.empty()) ::unlinkat(m_parent_fd, m_name.c_str(), AT_REMOVEDIR);
    }

    std::expected<void, std::string> make() {
        // mkdtemp's way, relative to the parent's descriptor, which mkdtemp knows nothing of.
        for (int attempt = 0; attempt < 100 && m_name.empty(); ++attempt) {
            auto name = fresh_folder_name();
            if (!name) return std::unexpected(name.error());
            if (::mkdirat(m_parent_fd, name->c_str(), 0700) == 0) {
                m_name = std::move(*name);
            } else if (errno != EEXIST) {
                return std::unexpected(os_error_text(errno));
            }
        }
        if (m_name.empty()) return std::unexpected(os_error_text(EEXIST));
        // mkdirat's 0700 is cut by the umask, which may take even the owner's right to open it. The
        // name is safe to go by here: in this parent nobody but this user and root can replace it.
        if (::fchmodat(m_parent_fd, m_name.c_str(), 0700, 0) != 0)
            return std::unexpected(os_error_text(errno));
        m_folder.reset(
            ::openat(m_parent_fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (m_folder.get() < 0) return std::unexpected(os_error_text(errno));
        struct stat seen = {};
        if (::fstat(m_folder.get(), &seen) != 0) return std::unexpected(os_error_text(errno));
        if (!S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & 07777) != 0700)
            return std::unexpected(std::string("its folder was replaced before the copy could be written"));
        return {};
    }

    std::expected<UniqueFd, std::string> copy(std::span<const std::uint8_t> bytes) {
        UniqueFd writer(::openat(m_folder.get(), k_file_name,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (writer.get() < 0) return std::unexpected(os_error_text(errno));
        m_file_made = true;
        // The umask must not take the owner's right to run it.
        if (::fchmod(writer.get(), 0700) != 0) return std::unexpected(os_error_text(errno));
        if (int error = write_all(writer.get(), bytes); error != 0)
            return std::unexpected(os_error_text(error));
        // No program starts while a descriptor that can write to it is open: the start gets one that
        // only reads, and it must lead to the very file written above.
        UniqueFd reader(::openat(m_folder.get(), k_file_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (reader.get() < 0) return std::unexpected(os_error_text(errno));
        struct stat written = {};
        struct stat read = {};
        if (::fstat(writer.get(), &written) != 0 || ::fstat(reader.get(), &read) != 0)
            return std::unexpected(os_error_text(errno));
        if (written.st_dev != read.st_dev || written.st_ino != read.st_ino)
            return std::unexpected(std::string("its copy was replaced before it could start"));
        return reader;
    }

  private:
    int m_parent_fd;
    std::string m_name;
    UniqueFd m_folder;
    bool m_file_made = false;
};

}  // namespace

InstallerCopyPlaces system_installer_copy_places() {
    InstallerCopyPlaces places{
        .make_memory_file = [](const char* name, unsigned int flags) { return ::memfd_create(name, flags); },
        .folder_parents = {}};
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] == '/') places.folder_parents.emplace_back(value);
    }
    places.folder_parents.emplace_back("/tmp");
    places.folder_parents.emplace_back("/var/tmp");
    return places;
}

std::expected<std::optional<UniqueFd>, UpdaterError> sealed_memory_copy(std::span<const std::uint8_t> bytes,
                                                                        const MemoryFileMaker& make) {
    const unsigned int flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    UniqueFd file(make(k_copy_name, flags | MFD_EXEC));
    int error = file.get() < 0 ? errno : 0;
    if (error == EINVAL) {
        file.reset(make(k_copy_name, flags));
        error = file.get() < 0 ? errno : 0;
    }
    if (error == EACCES || error == EPERM || error == ENOSYS) return std::optional<UniqueFd>();
    if (error != 0) return not_written(os_error_text(error));
    if (int failed = write_all(file.get(), bytes); failed != 0) return not_written(os_error_text(failed));
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return std::unexpected(UpdaterError{"the installer could not be sealed: " + os_error_text(errno)});
    return std::optional<UniqueFd>(std::move(file));
}

std::expected<UniqueFd, UpdaterError> private_folder_copy(std::span<const std::uint8_t> bytes,
                                                          const std::vector<std::filesystem::path>& parents) {
    std::string reason = "no folder is known for it";
    for (const std::filesystem::path& parent : parents) {
        auto parent_fd = open_parent(parent);
        if (!parent_fd) {
            reason = parent_fd.error();
            continue;
        }
        // A parent that is full, or fails otherwise once its folder is made, gives way to the next.
        PrivateFolder folder(parent_fd->get());
        if (auto made = folder.make(); !made) {
            reason = parent.string() + ": " + made.error();
            continue;
        }
        auto copy = folder.copy(bytes);
        if (copy) return std::move(*copy);
        reason = parent.string() + ": " + copy.error();
    }
    return not_written(reason);
}

}  // namespace tavelmorn::linux_backend
