/*
 * Starts child programs with fork and execve, ends and reaps them, and supplies two timed waits.
 * ChildProcess::spawn prepares the path, arguments and environment before the fork, so the child
 * makes a few system calls and then execs. The object it returns owns the pid: running() collects
 * the exit status without blocking, and stop(), wait_exit() and send_signal() rely on the m_reaped
 * flag it sets. wait_until is the shared polling loop; read_line is used on pipes whose writer is
 * a child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace tavelmorn::testing {

namespace {

// The program's path as execve wants it: argv[0] itself when it names a path, else its first
// executable match in PATH. Resolved before fork, because the child may only make async-signal-safe
// calls.
std::optional<std::string> resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        // With no colon left, find gives npos and substr takes the whole remainder, so the last
        // entry is tried too. An empty entry means the current directory: for the name x, "/a::/b"
        // tries /a/x, ./x and /b/x in that order.
        const std::string dir(rest.substr(0, colon));
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

// Success means the fork worked, not that the program runs: a failed execve ends the child with
// 127, which shows up later in wait_exit().
std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                             const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(std::string("no program given"));
    const std::optional<std::string> program = resolve_program(argv[0]);
    if (!program) return std::unexpected(argv[0] + ": not found");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The test's entries are kept unless extra_env has the same name, compared up to the "=".
    // PATH=/bin and DISPLAY=:0 with the extra DISPLAY=:7 become PATH=/bin and DISPLAY=:7.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : options.extra_env) {
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        }
        if (!replaced) env_strings.push_back(entry);
    }
    for (const std::string& extra : options.extra_env) env_strings.push_back(extra);
    std::vector<char*> env;
    // Pointers are taken once env_strings is complete, because a later push_back could move the
    // strings.
    for (const std::string& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(argv[0] + ": " + std::strerror(errno));
    if (pid == 0) {
        // A test that dies (a crash, a ctest timeout) takes its display, bus and windows with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers a parent that dies after prctl; if it died before, the child
        // already has another parent and leaves here.
        if (::getppid() != parent) ::_exit(127);
        if (options.group == ProcessGroup::OwnGroup) ::setpgid(0, 0);
        if (options.keep_fd >= 0) {
            const int flags = ::fcntl(options.keep_fd, F_GETFD);
            ::fcntl(options.keep_fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        // The copy dup2 makes is not close-on-exec, so it survives execve even when the source
        // descriptor does not.
        if (options.stdout_fd >= 0) ::dup2(options.stdout_fd, STDOUT_FILENO);
        if (options.stderr_fd >= 0) ::dup2(options.stderr_fd, STDERR_FILENO);
        // Blocked and ignored signals both carry over through execve, so a mask set in the test
        // could keep SIGTERM from reaching the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGPIPE, SIGTERM, SIGINT}) ::signal(sig, SIG_DFL);
        ::execve(program->c_str(), args.data(), env.data());
        ::_exit(127);
    }
    return ChildProcess(pid, options.group);
}

// The source's pid becomes -1, which turns its destructor's stop() into a no-op; one object owns
// the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_group(other.m_group),
      m_reaped(other.m_reaped),
      m_status(other.m_status) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first, since its pid is about to be overwritten.
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_group = other.m_group;
        m_reaped = other.m_reaped;
        m_status = other.m_status;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    if (m_pid <= 0 || m_reaped) return false;
    int status = 0;
    // Zero from waitpid means still running. The status can be collected just once, so it is
    // stored for wait_exit().
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        m_status = status;
        return false;
    }
    return r == 0;
}

void ChildProcess::stop() {
    if (m_pid <= 0) return;
    // The group is ours: the child leads it, so it holds only what the child started.
    const pid_t target = m_group == ProcessGroup::OwnGroup ? -m_pid : m_pid;
    if (!m_reaped) {
        ::kill(target, SIGTERM);
        const bool ended = wait_until([this] { return !running(); }, std::chrono::milliseconds(3000),
                                      std::chrono::milliseconds(5));
        // SIGKILL cannot be caught, so the blocking waitpid that follows replaces the timed wait.
        if (!ended) {
            ::kill(target, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // What the child left behind in its group (activated services) goes with it.
    if (m_group == ProcessGroup::OwnGroup) ::kill(-m_pid, SIGKILL);
    m_pid = -1;
}

void ChildProcess::send_signal(int signal) {
    // A reaped pid may already belong to another process.
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return std::nullopt;
    if (!wait_until([this] { return !running(); }, timeout, std::chrono::milliseconds(5)))
        return std::nullopt;
    if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
    // SIGKILL is signal 9, so a killed child gives 137.
    if (WIFSIGNALED(m_status)) return 128 + WTERMSIG(m_status);
    return std::nullopt;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        // The condition gets a last look after the deadline, so a change during the final sleep
        // still counts. It also runs at least once with a zero timeout.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(interval);
    }
}

std::expected<std::string, std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("timed out"));
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::unexpected(std::string("timed out"));
        char c = 0;
        // One byte at a time leaves whatever follows the newline unread in the descriptor.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::string("closed before a line was written"));
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace tavelmorn::testing
