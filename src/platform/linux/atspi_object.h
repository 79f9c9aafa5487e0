#pragma once

// Ownership of GLib and AT-SPI objects inside the accessibility backend. Only the backend's .cpp
// files include this header; it pulls in libatspi.

#include <atspi/atspi.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tavelmorn::linux_backend {

// libatspi keeps process-wide caches and one shared connection without locks of its own, so every
// call into it from this backend, object releases included, holds this lock. It is recursive
// because releasing a list of elements happens while the lock is already held.
std::unique_lock<std::recursive_mutex> atspi_lock();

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
            auto lock = atspi_lock();
            g_object_unref(m_object);
            m_object = nullptr;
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
