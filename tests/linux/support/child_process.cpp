#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace tavelmorn::testing {

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                             const std::vector<std::string>& extra_env,
                                                             ProcessGroup group, int keep_fd) {
    if (argv.empty()) return std::unexpected(std::string("no program given"));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : extra_env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced) env_strings.push_back(entry);
    }
    for (const std::string& extra : extra_env) env_strings.push_back(extra);
    std::vector<char*> env;
    for (const std::string& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == ProcessGroup::OwnGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, flags);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keep_fd >= 0) {
        // dup2 onto itself clears close-on-exec in the child only.
        posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
    }

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(argv[0] + ": " + std::strerror(rc));
    return ChildProcess(pid, group);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_group(other.m_group), m_reaped(other.m_reaped) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_group = other.m_group;
        m_reaped = other.m_reaped;
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (m_pid <= 0 || m_reaped) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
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

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(interval);
    }
}

std::expected<std::string, std::string> read_line(int fd, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("timed out"));
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::unexpected(std::string("timed out"));
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::string("closed before a line was written"));
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace tavelmorn::testing
