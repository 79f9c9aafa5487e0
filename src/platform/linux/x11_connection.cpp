#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tavelmorn::linux_backend {
namespace {

struct Dispatcher {
    std::mutex mutex;
    std::map<Display*, X11Connection*> connections;
    XErrorHandler next = nullptr;
};

Dispatcher& dispatcher() {
    static Dispatcher* instance = new Dispatcher;  // lives as long as Xlib may call the handler
    return *instance;
}

// Set while this thread is inside the dispatcher, so that a handler that hands its errors back to
// the one before it (the dispatcher itself) ends the chain instead of looping.
thread_local bool t_dispatching = false;

int dispatch_error(Display* display, XErrorEvent* event) {
    if (t_dispatching) return 0;
    XErrorHandler next = nullptr;
    {
        Dispatcher& d = dispatcher();
        std::lock_guard lock(d.mutex);
        auto it = d.connections.find(display);
        if (it != d.connections.end()) {
            it->second->record_error(X11Error{
                .error_code = event->error_code,
                .request_code = event->request_code,
                .minor_code = event->minor_code,
                .resource = event->resourceid,
            });
            return 0;
        }
        next = d.next;
    }
    if (next == nullptr) return 0;
    t_dispatching = true;
    const int result = next(display, event);
    t_dispatching = false;
    return result;
}

// Puts the dispatcher in front again when someone (GDK at its start) replaced it.
void install_dispatcher() {
    Dispatcher& d = dispatcher();
    std::lock_guard lock(d.mutex);
    XErrorHandler previous = XSetErrorHandler(dispatch_error);
    if (previous != dispatch_error) d.next = previous;
}

}  // namespace

std::expected<std::unique_ptr<X11Connection>, std::string> X11Connection::open(
    const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
        const char* env = std::getenv("DISPLAY");
        const std::string name = display_name.empty() ? std::string(env != nullptr ? env : "") : display_name;
        return std::unexpected("cannot open the X display \"" + name + "\"");
    }
    std::unique_ptr<X11Connection> connection(new X11Connection(display));
    {
        Dispatcher& d = dispatcher();
        std::lock_guard lock(d.mutex);
        d.connections[display] = connection.get();
    }
    install_dispatcher();
    return connection;
}

X11Connection::~X11Connection() {
    // Errors still in flight arrive during the close, so the entry goes only after it.
    XCloseDisplay(m_display);
    Dispatcher& d = dispatcher();
    std::lock_guard lock(d.mutex);
    auto it = d.connections.find(m_display);
    if (it != d.connections.end() && it->second == this) d.connections.erase(it);
}

int X11Connection::fd() const {
    return ConnectionNumber(m_display);
}

void X11Connection::begin_trap() {
    install_dispatcher();
    Dispatcher& d = dispatcher();
    std::lock_guard lock(d.mutex);
    m_first_error.reset();
}

std::optional<X11Error> X11Connection::sync_and_first_error() {
    XSync(m_display, False);
    return first_error();
}

std::optional<X11Error> X11Connection::first_error() const {
    Dispatcher& d = dispatcher();
    std::lock_guard lock(d.mutex);
    return m_first_error;
}

void X11Connection::record_error(const X11Error& error) {
    if (!m_first_error) m_first_error = error;
}

std::string X11Connection::error_text(const X11Error& error) const {
    std::array<char, 256> text{};
    XGetErrorText(m_display, error.error_code, text.data(), static_cast<int>(text.size()));
    return std::string(text.data());
}

}  // namespace tavelmorn::linux_backend
