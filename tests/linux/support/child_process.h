#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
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

// A program the test started; ended (SIGTERM, then SIGKILL after a grace) and reaped when the object
// goes away.
class ChildProcess {
public:
    // argv[0] is looked up in PATH; extra_env entries ("NAME=value") are added to the test's own
    // environment. keep_fd stays open in the child (-1: none).
    static std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& argv,
                                                          const std::vector<std::string>& extra_env = {},
                                                          ProcessGroup group = ProcessGroup::Inherit,
                                                          int keep_fd = -1);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // False once the child has exited (it is then reaped).
    bool running();
    void stop();

private:
    ChildProcess(pid_t pid, ProcessGroup group) : m_pid(pid), m_group(group) {}

    pid_t m_pid = -1;
    ProcessGroup m_group = ProcessGroup::Inherit;
    bool m_reaped = false;
};

// Polls the condition every interval until it holds or the timeout ends; the final answer.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// Reads one line (without its "\n") from fd within the timeout; an error text when the writer closed
// it first or time ran out.
std::expected<std::string, std::string> read_line(int fd, std::chrono::milliseconds timeout);

}  // namespace tavelmorn::testing
