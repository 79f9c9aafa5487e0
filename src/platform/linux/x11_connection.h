#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

// Xlib's own spelling, so that this header does not pull in Xlib.
typedef struct _XDisplay Display;

namespace tavelmorn::linux_backend {

// One protocol error the server sent on a connection.
struct X11Error {
    std::uint8_t error_code = 0;
    std::uint8_t request_code = 0;
    std::uint8_t minor_code = 0;
    unsigned long resource = 0;
};

// A connection of the backend's own to the X server. Errors on it never reach Xlib's default
// handler (which ends the process): a window that vanishes between two requests is an ordinary
// event on a desktop, so every error is kept here for the caller to look at.
//
// Xlib has one error handler per process. The connection installs a dispatcher that keeps errors
// of registered connections and hands every other error on to the handler that was there before
// it (GDK's, for GTK's own connection). The dispatcher is put back in front before every trap, so it
// does not matter whether GTK started before or after this connection.
//
// Not thread-safe by itself: each owner serialises its own use.
class X11Connection {
  public:
    // DISPLAY when the name is empty.
    static std::expected<std::unique_ptr<X11Connection>, std::string> open(
        const std::string& display_name = "");
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return m_display; }
    int fd() const;

    // Forgets the errors seen so far; the next `first_error` reports only later ones.
    void begin_trap();
    // The first error since `begin_trap`, after a round trip so that the replies to every request
    // sent before are in.
    std::optional<X11Error> sync_and_first_error();
    // The same without the round trip (for requests that wait for their reply anyway).
    std::optional<X11Error> first_error() const;

    // Xlib's name of the error ("BadWindow (invalid Window parameter)").
    std::string error_text(const X11Error& error) const;

    // Called by the dispatcher with the process-wide lock held.
    void record_error(const X11Error& error);

  private:
    explicit X11Connection(Display* display) : m_display(display) {}
    Display* m_display = nullptr;
    std::optional<X11Error> m_first_error;
};

// Opens a trap on the connection for the life of the scope; `error()` syncs and reports.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(X11Connection& connection) : m_connection(connection) { m_connection.begin_trap(); }
    std::optional<X11Error> sync_error() { return m_connection.sync_and_first_error(); }
    std::optional<X11Error> error() const { return m_connection.first_error(); }

  private:
    X11Connection& m_connection;
};

}  // namespace tavelmorn::linux_backend
