#include "platform/linux/installer_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/os_error.h"
#include "platform/linux/installer_copy.h"
#include "platform/linux/unique_fd.h"

extern char** environ;

namespace tavelmorn::linux_backend {
namespace {

// The descriptors the child sets up before its exec: the installer's copy and the write end
// of the pipe that reports a failed exec.
constexpr int k_child_installer_fd = 3;
constexpr int k_child_report_fd = 4;
// Where the parent keeps both before the fork, above every descriptor the child rearranges.
constexpr int k_parked_fd_floor = 10;

// Only async-signal-safe calls: the parent has other threads.
[[noreturn]] void exec_child(int installer_fd, int report_fd, char* const* argv) {
    // A blocked signal mask and an ignored SIGPIPE both survive an exec, so the installer would
    // inherit them from this program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    ::setsid();
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != STDIN_FILENO) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
    }
    // dup2 clears close-on-exec: the copy stays open for a script's interpreter, which reads
    // it as /dev/fd/3; the report end goes with the exec.
    ::dup2(installer_fd, k_child_installer_fd);
    ::dup2(report_fd, k_child_report_fd);
    ::fcntl(k_child_report_fd, F_SETFD, FD_CLOEXEC);
    // Closes 5 and up, the parked originals included; where the system call fails, the loop covers
    // 5 to 4095.
    if (::syscall(SYS_close_range, k_child_report_fd + 1, ~0U, 0) != 0) {
        for (int fd = k_child_report_fd + 1; fd < 4096; ++fd) ::close(fd);
    }
    ::syscall(SYS_execveat, k_child_installer_fd, "", argv, environ, AT_EMPTY_PATH);
    // Saved first, since the write may set errno itself.
    int error = errno;
    ssize_t ignored = ::write(k_child_report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// 0, or the errno of what failed: the exec, or a step before it.
int exec_detached(UniqueFd file, const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    UniqueFd parked_file(::fcntl(file.get(), F_DUPFD_CLOEXEC, k_parked_fd_floor));
    UniqueFd parked_report(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, k_parked_fd_floor));
    if (parked_file.get() < 0 || parked_report.get() < 0) return errno;
    file.reset();
    write_end.reset();

    std::string name = "tavelmorn-update";
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv{name.data()};
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) exec_child(parked_file.get(), parked_report.get(), argv.data());
    parked_file.reset();
    parked_report.reset();

    int error = 0;
    ssize_t n;
    do {
        n = ::read(read_end.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return 0;
    // The exec failed: the child has ended or is about to.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof error) ? error : EIO;
}

std::unexpected<UpdaterError> not_started(int error) {
    return std::unexpected(UpdaterError{"the installer could not be started: " + os_error_text(error)});
}

}  // namespace

std::expected<void, UpdaterError> start_installer_detached(std::span<const std::uint8_t> installer,
                                                           const std::vector<std::string>& arguments,
                                                           const InstallerCopyPlaces& places) {
    auto memory = sealed_memory_copy(installer, places.make_memory_file);
    if (!memory) return std::unexpected(memory.error());
    if (*memory) {
        const int error = exec_detached(std::move(**memory), arguments);
        if (error == 0) return {};
        // Anything but a refusal to run a memory file fails the same way from a folder.
        if (error != EACCES && error != EPERM) return not_started(error);
    }
    std::fprintf(stderr,
                 "tavelmorn-screenshot: update: this system runs no program from a memory file; the "
                 "installer starts from a private folder\n");
    auto file = private_folder_copy(installer, places.folder_parents);
    if (!file) return std::unexpected(file.error());
    if (const int error = exec_detached(std::move(*file), arguments); error != 0) return not_started(error);
    return {};
}

}  // namespace tavelmorn::linux_backend
