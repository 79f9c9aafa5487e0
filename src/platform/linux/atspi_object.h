#pragma once

// Ownership of GLib and AT-SPI objects inside the accessibility backend. Only the backend's .cpp
// files include this header; it pulls in libatspi.

#include <atspi/atspi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tavelmorn::linux_backend {

// libatspi keeps process-wide caches and one shared connection without locks of its own, so every
// call into it from this backend, object releases included, holds this lock. It is recursive
// because releasing a list of elements happens while the lock is already held.
std::unique_lock<std::recursive_mutex> atspi_lock();

// Runs `work` on the thread that owns GLib's default main context and returns when it has run. In
// the accessibility helper process nothing else runs that context, so the calling thread takes it
// and runs `work` itself; the hop is for a process whose loop runs the context on another thread.
//
// libatspi attaches every connection it uses, the peer-to-peer ones to each application included,
// to the default context before each call, and then waits for the reply by reading the socket
// itself. When another thread (the program's GTK main loop) runs that context, it may read and
// dispatch the reply first; the waiting call then sleeps on a socket that stays silent until
// libatspi's own timeout (up to 15 s for an application it met moments ago) and fails. Run
// where the context is iterated, the call reads and dispatches its own reply. With no loop running
// the default context, the calling thread owns it for the duration and runs `work` itself.
void run_on_atspi_context(const std::function<void()>& work);

template <class F>
std::invoke_result_t<F&> on_atspi_context(F work) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        run_on_atspi_context([&] { work(); });
    } else {
        std::optional<Result> result;
        run_on_atspi_context([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// One reference to a GObject (an AtspiAccessible, an interface of one, a state set), released once.
template <class T>
class GObjectRef {
  public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    explicit GObjectRef(T* owned) : m_object(owned) {}
    GObjectRef(GObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() {
        if (m_object != nullptr) {
            // The last reference finalises the object inside libatspi's caches, which are only
            // touched where its connections are serviced.
            T* object = std::exchange(m_object, nullptr);
            run_on_atspi_context([object] {
                auto lock = atspi_lock();
                g_object_unref(object);
            });
        }
    }

  private:
    T* m_object = nullptr;
};

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};

// The error out-parameter of one libatspi call.
class GErrorSlot {
  public:
    GError** out() { return &m_error; }
    bool failed() const { return m_error != nullptr; }
    ~GErrorSlot() {
        if (m_error != nullptr) g_error_free(m_error);
    }

  private:
    GError* m_error = nullptr;
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using AtspiRectPtr = std::unique_ptr<AtspiRect, GFreeDeleter>;

}  // namespace tavelmorn::linux_backend
