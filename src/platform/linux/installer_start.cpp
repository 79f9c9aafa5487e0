/*
 * Runs an installer held in memory as a separate process, without giving it a path on disk. The
 * bytes go into a sealed memory file, and a forked child executes that descriptor in a session of
 * its own. A close-on-exec pipe carries the outcome back: end of file stands for an exec that took
 * place, an int for the errno of one that failed. What allocates is done before the fork, and the
 * parent drops its own write end before it reads.
 */
#include "platform/linux/installer_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

extern char** environ;

namespace tavelmorn::linux_backend {
namespace {

// The descriptors the child sets up before its exec: the installer's memory file and the write end
// of the pipe that reports a failed exec.
constexpr int k_child_installer_fd = 3;
constexpr int k_child_report_fd = 4;
// Where the parent keeps both before the fork, above every descriptor the child rearranges.
constexpr int k_parked_fd_floor = 10;

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    // release() runs before reset() closes anything, so an Fd holding 7 that is moved onto itself
    // goes to -1 and gets 7 back.
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

  private:
    int m_fd;
};

// Takes the code by value: callers read errno before the text is built and before their Fd
// destructors call close, either of which may change it.
std::unexpected<UpdaterError> os_failure(const char* what, int error) {
    return std::unexpected(UpdaterError{std::string(what) + ": " + os_error_text(error)});
}

std::expected<Fd, UpdaterError> sealed_memory_file(std::span<const std::uint8_t> bytes) {
    Fd file(::memfd_create("tavelmorn-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0) return os_failure("the installer could not be written", errno);
    std::size_t written = 0;
    // A write may take fewer bytes than offered: if 6 of 10 are taken, the next round offers the
    // last 4.
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure("the installer could not be written", errno);
        written += static_cast<std::size_t>(n);
    }
    // Must follow the last write: from here on neither size nor contents can change through any
    // descriptor of the file, and F_SEAL_SEAL fixes the set of seals.
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return os_failure("the installer could not be sealed", errno);
    return file;
}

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
    // dup2 clears close-on-exec: the memory file stays open for a script's interpreter, which reads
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

}  // namespace

std::expected<void, UpdaterError> start_installer_detached(std::span<const std::uint8_t> installer,
                                                           const std::vector<std::string>& arguments) {
    auto file = sealed_memory_file(installer);
    if (!file) return std::unexpected(file.error());
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return os_failure("the installer could not be started", errno);
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    // Were the report end descriptor 3, the child's first dup2 would overwrite it before the
    // second could copy it.
    Fd parked_file(::fcntl(file->get(), F_DUPFD_CLOEXEC, k_parked_fd_floor));
    Fd parked_report(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, k_parked_fd_floor));
    if (parked_file.get() < 0 || parked_report.get() < 0)
        return os_failure("the installer could not be started", errno);
    file->reset();
    write_end.reset();

    // argv points into these strings, so they must stay unchanged until the fork; the child gets
    // its own copy of the memory.
    std::string name = "tavelmorn-update";
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv{name.data()};
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return os_failure("the installer could not be started", errno);
    if (pid == 0) exec_child(parked_file.get(), parked_report.get(), argv.data());
    // While the parent holds a write end, the read below would never see end of file after a
    // successful exec.
    parked_file.reset();
    parked_report.reset();

    int error = 0;
    ssize_t n;
    do {
        n = ::read(read_end.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    // Success means only that the installer was started; its exit status is not waited for.
    if (n == 0) return {};
    // The exec failed: the child has ended or is about to.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof error)) return os_failure("the installer could not be started", EIO);
    return os_failure("the installer could not be started", error);
}

}  // namespace tavelmorn::linux_backend
