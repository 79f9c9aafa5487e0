#pragma once

// Ownership of GLib, GTK and WebKit objects inside the shell backend. Only the backend's .cpp files
// include this header; it pulls in GLib.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace tavelmorn::linux_backend {

// One strong reference to a GObject, released once. GTK and WebKit objects are single-threaded:
// a GPtr is made, copied and dropped on the main thread only.
template <class T>
class GPtr {
  public:
    GPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GPtr adopt(T* owned) { return GPtr(owned); }
    // Adds a reference of its own to an object someone else owns ("transfer none").
    static GPtr ref(T* borrowed) {
        if (borrowed != nullptr) g_object_ref(borrowed);
        return GPtr(borrowed);
    }

    GPtr(GPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GPtr& operator=(GPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GPtr(const GPtr& other) : m_object(other.m_object) {
        if (m_object != nullptr) g_object_ref(m_object);
    }
    GPtr& operator=(const GPtr& other) {
        if (this != &other) *this = GPtr::ref(other.m_object);
        return *this;
    }
    ~GPtr() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() {
        if (m_object != nullptr) g_object_unref(std::exchange(m_object, nullptr));
    }
    // Gives the reference up without releasing it: for an object that must not be released on the
    // thread at hand, left to the process's end instead.
    void abandon() { m_object = nullptr; }

  private:
    explicit GPtr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharOwner = std::unique_ptr<gchar, GFreeDeleter>;

// The error out-parameter of one GLib call.
class GErrorOut {
  public:
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() {
        if (m_error != nullptr) g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    bool failed() const { return m_error != nullptr; }
    std::string message() const { return m_error != nullptr ? m_error->message : ""; }

  private:
    GError* m_error = nullptr;
};

}  // namespace tavelmorn::linux_backend
