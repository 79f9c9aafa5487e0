#include "platform/linux/atspi_element.h"

#include "text/utf8.h"

namespace tavelmorn::linux_backend {

std::unique_lock<std::recursive_mutex> atspi_lock() {
    static std::recursive_mutex mutex;
    return std::unique_lock(mutex);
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
}

std::optional<bool> AtspiElement::is_password() {
    auto lock = atspi_lock();
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(m_accessible.get(), error.out());
    if (error.failed() || role == ATSPI_ROLE_INVALID || is_defunct(m_accessible.get())) return std::nullopt;
    return role == ATSPI_ROLE_PASSWORD_TEXT;
}

std::optional<ControlType> AtspiElement::control_type() {
    auto lock = atspi_lock();
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(m_accessible.get(), error.out());
    if (error.failed() || role == ATSPI_ROLE_INVALID || is_defunct(m_accessible.get())) return std::nullopt;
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
}

std::optional<std::string> AtspiElement::name() {
    auto lock = atspi_lock();
    GErrorSlot error;
    GCharPtr name(atspi_accessible_get_name(m_accessible.get(), error.out()));
    if (error.failed() || !name) return std::nullopt;
    if (name.get()[0] == '\0' && is_defunct(m_accessible.get())) return std::nullopt;
    return lossy_utf8(name.get());
}

std::optional<std::string> AtspiElement::value() {
    auto lock = atspi_lock();
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(m_accessible.get()));
    if (!text) return std::nullopt;
    GErrorSlot error;
    // -1: up to the end of the text.
    GCharPtr content(atspi_text_get_text(text.get(), 0, -1, error.out()));
    if (error.failed() || !content) return std::nullopt;
    return lossy_utf8(content.get());
}

std::vector<std::unique_ptr<A11yElement>> AtspiElement::children() {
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
}

}  // namespace tavelmorn::linux_backend
