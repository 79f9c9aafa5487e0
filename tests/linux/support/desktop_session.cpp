/*
 * Brings up a private X server and session bus for the test process and points its environment at
 * them. DesktopSession::start launches Xvfb, reads the display number from a pipe, sets the
 * variables, then launches dbus-daemon and reads its address the same way. The order matters
 * because spawn copies the environment of the moment. Any early return destroys the half-built
 * session, which ends whatever was already started. The remaining functions locate fixtures, start
 * the test window and keep one session for the whole process.
 */
#include "desktop_session.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tavelmorn::testing {

std::expected<std::unique_ptr<DesktopSession>, std::string> DesktopSession::start(
    const DesktopOptions& options) {
    std::unique_ptr<DesktopSession> session(new DesktopSession);
    // The services the bus activates outlive their launcher and would be left to init, which in a
    // container may never reap them; as their subreaper this process collects them itself.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Xvfb picks a free display number itself and writes it to the descriptor we hand it.
    Pipe display_pipe;
    if (!display_pipe.ok()) return std::unexpected(std::string("pipe failed"));
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    auto xvfb = ChildProcess::spawn({"Xvfb", "-displayfd", std::to_string(display_pipe.write_end()),
                                     "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                    SpawnOptions{.keep_fd = display_pipe.write_end()});
    if (!xvfb) return std::unexpected("cannot start Xvfb: " + xvfb.error());
    // The move empties the local object, so its destructor leaves Xvfb alone and the session now
    // ends it.
    session->m_xvfb.emplace(std::move(*xvfb));
    // Xvfb then holds the last write end. If it dies before writing, read_line sees the pipe close
    // at once instead of waiting out the 15 seconds.
    display_pipe.close_write();
    std::expected<std::string, std::string> number =
        read_line(display_pipe.read_end(), std::chrono::seconds(15));
    if (!number || number->empty())
        return std::unexpected("Xvfb gave no display: " + (number ? std::string("empty") : number.error()));
    // Xvfb writes the bare number, so "99" becomes the display name ":99".
    session->m_display = ":" + *number;

    // The bus and everything it activates inherit this environment, so it is set up first.
    ::setenv("DISPLAY", session->m_display.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    Pipe address_pipe;
    if (!address_pipe.ok()) return std::unexpected(std::string("pipe failed"));
    // The daemon leads its own group, so stopping it also ends the services it activated, which
    // stay in that group. With --nofork the pid held here is the daemon itself.
    auto bus = ChildProcess::spawn(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile",
         "--print-address=" + std::to_string(address_pipe.write_end())},
        SpawnOptions{.group = ProcessGroup::OwnGroup, .keep_fd = address_pipe.write_end()});
    if (!bus) return std::unexpected("cannot start dbus-daemon: " + bus.error());
    session->m_bus.emplace(std::move(*bus));
    address_pipe.close_write();
    std::expected<std::string, std::string> address =
        read_line(address_pipe.read_end(), std::chrono::seconds(15));
    if (!address || address->empty())
        return std::unexpected("dbus-daemon gave no address: " +
                               (address ? std::string("empty") : address.error()));
    session->m_bus_address = *address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session->m_bus_address.c_str(), 1);
    return session;
}

DesktopSession::~DesktopSession() {
    // The bus first: its services (the accessibility bus and registry) still talk to the display.
    m_bus.reset();
    m_xvfb.reset();
    // As subreaper this process inherits orphaned services, and -1 collects any exited child.
    // Finding none ready costs a 2 ms pause, so 50 rounds wait about 100 ms at most.
    for (int round = 0; round < 50; ++round) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped > 0) continue;
        if (reaped < 0) break;  // no children left
        ::usleep(2000);
    }
}

std::filesystem::path linux_fixture(const std::string& name) {
    return std::filesystem::path(TAVELMORN_LINUX_FIXTURES) / name;
}

std::filesystem::path a11y_test_window_program() {
    return TAVELMORN_A11Y_TEST_WINDOW;
}

std::expected<ChildProcess, std::string> start_a11y_test_window(const std::vector<std::string>& args) {
    Pipe out;
    if (!out.ok()) return std::unexpected(std::string("pipe failed"));
    std::vector<std::string> argv{a11y_test_window_program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = ChildProcess::spawn(argv, SpawnOptions{.stdout_fd = out.write_end()});
    if (!child) return child;
    // Without this the test's own write end would keep the pipe open, and a window program that
    // crashed early would look like a slow one.
    out.close_write();
    std::expected<std::string, std::string> line = read_line(out.read_end(), std::chrono::seconds(20));
    // The program must print exactly "ready" as its first line. On any other answer the local
    // child object is destroyed on return, which stops the program.
    if (!line || *line != "ready") {
        return std::unexpected("the test window did not come up: " + (line ? *line : line.error()));
    }
    return child;
}

DesktopSession* process_desktop() {
    // The initialiser runs once, and its result stays for the rest of the process: after a failed
    // start later calls get null again without another try.
    static auto session = [] {
        auto started = DesktopSession::start();
        if (!started) {
            std::fprintf(stderr, "desktop: %s\n", started.error().c_str());
            return std::unique_ptr<DesktopSession>();
        }
        return std::move(*started);
    }();
    return session.get();
}

}  // namespace tavelmorn::testing
