#include "platform/linux/installer_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/os_error.h"

// Asks for an executable memory file. Kernels before 6.3 do not know the flag (EINVAL) and make
// every memory file executable; later ones make a memory file without it noexec where
// vm.memfd_noexec says so, and refuse the flag itself at vm.memfd_noexec 2 (EACCES).
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace tavelmorn::linux_backend {
namespace {

constexpr const char* k_copy_name = "tavelmorn-update";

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

// Removes the copy's name and folder on every way out; the open descriptor keeps the bytes.
class FolderCopyNames {
  public:
    explicit FolderCopyNames(std::string folder)
        : m_folder(std::move(folder)), m_file(m_folder + "/installer") {}
    FolderCopyNames(const FolderCopyNames&) = delete;
    FolderCopyNames& operator=(const FolderCopyNames&) = delete;
    ~FolderCopyNames() {
        ::unlink(m_file.c_str());
        ::rmdir(m_folder.c_str());
    }
    const std::string& file() const { return m_file; }

  private:
    std::string m_folder;
    std::string m_file;
};

std::expected<UniqueFd, UpdaterError> copy_into(std::span<const std::uint8_t> bytes, std::string folder) {
    const FolderCopyNames names(std::move(folder));
    UniqueFd writer(::open(names.file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (writer.get() < 0) return not_written(os_error_text(errno));
    // The umask must not take the owner's right to run it.
    if (::fchmod(writer.get(), 0700) != 0) return not_written(os_error_text(errno));
    if (int error = write_all(writer.get(), bytes); error != 0) return not_written(os_error_text(error));
    // No program starts while a descriptor that can write to it is open: the start gets one that
    // only reads, and it must lead to the very file written above.
    UniqueFd reader(::open(names.file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (reader.get() < 0) return not_written(os_error_text(errno));
    struct stat written = {};
    struct stat read = {};
    if (::fstat(writer.get(), &written) != 0 || ::fstat(reader.get(), &read) != 0)
        return not_written(os_error_text(errno));
    if (written.st_dev != read.st_dev || written.st_ino != read.st_ino)
        return not_written("its copy was replaced before it could start");
    return reader;
}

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
        struct statvfs mount = {};
        if (::statvfs(parent.c_str(), &mount) != 0) {
            reason = parent.string() + ": " + os_error_text(errno);
            continue;
        }
        if ((mount.f_flag & ST_NOEXEC) != 0) {
            reason = parent.string() + " lets no program run (mounted noexec)";
            continue;
        }
        std::string folder = (parent / "tavelmorn-update-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            reason = parent.string() + ": " + os_error_text(errno);
            continue;
        }
        // mkdtemp's 0700 is cut by the umask; the folder must stay enterable for its owner alone.
        if (::chmod(folder.c_str(), 0700) != 0) {
            const int error = errno;
            ::rmdir(folder.c_str());
            return not_written(os_error_text(error));
        }
        return copy_into(bytes, std::move(folder));
    }
    return not_written(reason);
}

}  // namespace tavelmorn::linux_backend
