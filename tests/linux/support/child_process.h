#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelmorn::testing {

enum class ProcessGroup : std::uint8_t {
    // The child stays in the test's process group.
    Inherit,
    // The child leads a group of its own, and ending it ends everything it started (a bus daemon and
    // the services it activated, a browser and its helpers).
    OwnGroup,
};

struct SpawnOptions {
    // Added to (or replacing in) the test's own environment, as "NAME=value".
    std::vector<std::string> extra_env{};
    ProcessGroup group = ProcessGroup::Inherit;
    // A descriptor that stays open in the child under its own number (-1: none).
    int keep_fd = -1;
    // The child's standard output goes here (-1: the test's own).
    int stdout_fd = -1;
    // The child's standard error goes here (-1: the test's own).
    int stderr_fd = -1;
};

// A program the test started; ended (SIGTERM, then SIGKILL after a grace) and reaped when the object
// goes away.
class ChildProcess {
  public:
    // argv[0] is looked up in PATH.
    static std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& argv,
                                                          const SpawnOptions& options = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // False once the child has exited (it is then reaped).
    bool running();
    void stop();
    // Sends the signal to the child alone (not to its group).
    void send_signal(int signal);
    // Waits until the child has exited: its exit code, or 128 + the signal that ended it; none when
    // it still runs after the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  private:
    ChildProcess(pid_t pid, ProcessGroup group) : m_pid(pid), m_group(group) {}

    pid_t m_pid = -1;
    ProcessGroup m_group = ProcessGroup::Inherit;
    bool m_reaped = false;
    int m_status = 0;
};

// A pipe whose two ends close with it; both are close-on-exec (SpawnOptions hands one on).
class Pipe {
  public:
    Pipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe() {
        close_write();
        if (m_fds[0] >= 0) ::close(m_fds[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok() const { return m_fds[0] >= 0; }
    int read_end() const { return m_fds[0]; }
    int write_end() const { return m_fds[1]; }
    void close_write() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
    }

  private:
    int m_fds[2] = {-1, -1};
};

// Polls the condition every interval until it holds or the timeout ends; the final answer.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// Reads one line (without its "\n") from fd within the timeout; an error text when the writer closed
// it first or time ran out.
std::expected<std::string, std::string> read_line(int fd, std::chrono::milliseconds timeout);

}  // namespace tavelmorn::testing
