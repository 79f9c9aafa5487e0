#pragma once

// Ownership of Xlib allocations and server resources inside the X11 backend. Only the backend's
// .cpp files include this header; it pulls in Xlib.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <utility>

namespace tavelmorn::linux_backend {

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr) XFree(data);
    }
};
// Memory that Xlib handed out (property values, query results), freed with XFree.
template <class T>
using XOwned = std::unique_ptr<T, XFreeDeleter>;

struct XImageDeleter {
    void operator()(XImage* image) const {
        if (image != nullptr) XDestroyImage(image);
    }
};
using XImageOwner = std::unique_ptr<XImage, XImageDeleter>;

// The strings of an XTextProperty conversion, freed with XFreeStringList.
class XStringList {
  public:
    XStringList() = default;
    XStringList(const XStringList&) = delete;
    XStringList& operator=(const XStringList&) = delete;
    ~XStringList() {
        if (m_list != nullptr) XFreeStringList(m_list);
    }
    char*** out() { return &m_list; }
    int* count_out() { return &m_count; }
    int count() const { return m_list != nullptr ? m_count : 0; }
    const char* at(int index) const { return m_list[index]; }

  private:
    char** m_list = nullptr;
    int m_count = 0;
};

// A server-side pixmap, freed on the connection it was made on.
class XPixmapOwner {
  public:
    XPixmapOwner(Display* display, Pixmap pixmap) : m_display(display), m_pixmap(pixmap) {}
    XPixmapOwner(const XPixmapOwner&) = delete;
    XPixmapOwner& operator=(const XPixmapOwner&) = delete;
    ~XPixmapOwner() {
        if (m_pixmap != None) XFreePixmap(m_display, m_pixmap);
    }
    Pixmap get() const { return m_pixmap; }

  private:
    Display* m_display;
    Pixmap m_pixmap;
};

}  // namespace tavelmorn::linux_backend
