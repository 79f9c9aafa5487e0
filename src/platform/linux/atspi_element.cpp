#include "platform/linux/atspi_element.h"

#include <chrono>
#include <condition_variable>

#include "base/utf8.h"

namespace tavelmorn::linux_backend {

std::unique_lock<std::recursive_mutex> atspi_lock() {
    static std::recursive_mutex mutex;
    return std::unique_lock(mutex);
}

namespace {

struct ContextCall {
    const std::function<void()>* work = nullptr;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
};

int run_context_call(void* data) {
    auto* call = static_cast<ContextCall*>(data);
    (*call->work)();
    return G_SOURCE_REMOVE;
}

// Called once the call has run, or when its source is dropped unrun.
void finish_context_call(void* data) {
    auto* call = static_cast<ContextCall*>(data);
    std::lock_guard lock(call->mutex);
    call->done = true;
    call->done_cv.notify_all();
}

bool call_finished(ContextCall& call) {
    std::lock_guard lock(call.mutex);
    return call.done;
}

}  // namespace

void run_on_atspi_context(const std::function<void()>& work) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        work();
        return;
    }
    if (g_main_context_acquire(context)) {
        work();
        g_main_context_release(context);
        return;
    }
    // Another thread runs the context: the call is queued there, ahead of redraws.
    ContextCall call;
    call.work = &work;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_context_call, &call, finish_context_call);
    g_source_attach(source, context);
    g_source_unref(source);
    std::unique_lock lock(call.mutex);
    while (!call.done_cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return call.done; })) {
        // The owner may have been a thread that held the context only for a call of its own, or a
        // loop that has ended: with nobody left to run the queued call, this thread runs it.
        lock.unlock();
        if (g_main_context_acquire(context)) {
            while (!call_finished(call)) g_main_context_iteration(context, FALSE);
            g_main_context_release(context);
        }
        lock.lock();
    }
}

ControlType control_type_of(AtspiRole role, bool editable, bool single_line) {
    switch (role) {
        case ATSPI_ROLE_TOOL_BAR:
            return ControlType::ToolBar;
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return ControlType::Edit;
        case ATSPI_ROLE_TEXT:
            return editable && single_line ? ControlType::Edit : ControlType::Other;
        default:
            return ControlType::Other;
    }
}

namespace {

// libatspi answers some reads of an object whose application has gone with a default value and no
// error (an empty name, a box of -1s, a cached role); such an object carries the defunct state.
bool is_defunct(AtspiAccessible* accessible) {
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return !states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
}

}  // namespace

std::optional<ScreenRect> AtspiElement::bounding_rect() {
    return on_atspi_context([&]() -> std::optional<ScreenRect> {
        auto lock = atspi_lock();
        GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(m_accessible.get()));
        if (!component) return std::nullopt;
        GErrorSlot error;
        AtspiRectPtr rect(atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out()));
        if (error.failed() || !rect) return std::nullopt;
        if (rect->x == -1 && rect->y == -1 && rect->width == -1 && rect->height == -1 &&
            is_defunct(m_accessible.get())) {
            return std::nullopt;
        }
        return ScreenRect{.x = rect->x, .y = rect->y, .width = rect->width, .height = rect->height};
    });
}

std::optional<bool> AtspiElement::is_password() {
    return on_atspi_context([&]() -> std::optional<bool> {
        auto lock = atspi_lock();
        GErrorSlot error;
        const AtspiRole role = atspi_accessible_get_role(m_accessible.get(), error.out());
        if (error.failed() || role == ATSPI_ROLE_INVALID || is_defunct(m_accessible.get()))
            return std::nullopt;
        return role == ATSPI_ROLE_PASSWORD_TEXT;
    });
}

std::optional<ControlType> AtspiElement::control_type() {
    return on_atspi_context([&]() -> std::optional<ControlType> {
        auto lock = atspi_lock();
        GErrorSlot error;
        const AtspiRole role = atspi_accessible_get_role(m_accessible.get(), error.out());
        if (error.failed() || role == ATSPI_ROLE_INVALID || is_defunct(m_accessible.get()))
            return std::nullopt;
        bool editable = false;
        bool single_line = false;
        if (role == ATSPI_ROLE_TEXT) {
            GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(m_accessible.get()));
            if (states) {
                editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
                single_line = atspi_state_set_contains(states.get(), ATSPI_STATE_SINGLE_LINE);
            }
        }
        return control_type_of(role, editable, single_line);
    });
}

std::optional<std::string> AtspiElement::name() {
    return on_atspi_context([&]() -> std::optional<std::string> {
        auto lock = atspi_lock();
        GErrorSlot error;
        GCharPtr name(atspi_accessible_get_name(m_accessible.get(), error.out()));
        if (error.failed() || !name) return std::nullopt;
        if (name.get()[0] == '\0' && is_defunct(m_accessible.get())) return std::nullopt;
        return lossy_utf8(name.get());
    });
}

std::optional<std::string> AtspiElement::value() {
    return on_atspi_context([&]() -> std::optional<std::string> {
        auto lock = atspi_lock();
        GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(m_accessible.get()));
        if (!text) return std::nullopt;
        GErrorSlot error;
        // -1: up to the end of the text.
        GCharPtr content(atspi_text_get_text(text.get(), 0, -1, error.out()));
        if (error.failed() || !content) return std::nullopt;
        if (content.get()[0] == '\0' && is_defunct(m_accessible.get())) return std::nullopt;
        return lossy_utf8(content.get());
    });
}

std::vector<std::unique_ptr<A11yElement>> AtspiElement::children() {
    return on_atspi_context([&]() -> std::vector<std::unique_ptr<A11yElement>> {
        auto lock = atspi_lock();
        std::vector<std::unique_ptr<A11yElement>> children;
        GErrorSlot count_error;
        const gint count = atspi_accessible_get_child_count(m_accessible.get(), count_error.out());
        if (count_error.failed()) return children;
        for (gint i = 0; i < count; ++i) {
            GErrorSlot error;
            GObjectRef<AtspiAccessible> child(
                atspi_accessible_get_child_at_index(m_accessible.get(), i, error.out()));
            if (error.failed() || !child) break;
            children.push_back(std::make_unique<AtspiElement>(std::move(child)));
        }
        return children;
    });
}

}  // namespace tavelmorn::linux_backend
