#include "record/live_capture.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tavelmorn {

namespace {

// One process is one run of the program: the marks are the process's, whichever application
// handle took them.
struct LiveCaptures {
    std::mutex mutex;
    std::multiset<std::string, std::less<>> ids;
};

LiveCaptures& live_captures() {
    static LiveCaptures captures;
    return captures;
}

}  // namespace

LiveCaptureMark::LiveCaptureMark(std::string id) : m_id(std::move(id)) {
    LiveCaptures& captures = live_captures();
    std::lock_guard lock(captures.mutex);
    captures.ids.insert(m_id);
}

LiveCaptureMark::~LiveCaptureMark() {
    LiveCaptures& captures = live_captures();
    std::lock_guard lock(captures.mutex);
    captures.ids.erase(captures.ids.find(m_id));
}

bool is_live_capture(std::string_view id) {
    LiveCaptures& captures = live_captures();
    std::lock_guard lock(captures.mutex);
    return captures.ids.contains(id);
}

}  // namespace tavelmorn
