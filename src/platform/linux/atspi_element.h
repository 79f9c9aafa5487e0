#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/linux/atspi_object.h"

namespace tavelmorn::linux_backend {

// How an AT-SPI role answers the program's question about control types. Entries and password
// texts are edits; GTK 3 gives its entries the plain text role, so an editable single-line text
// counts as an edit as well (a multi-line text view does not).
ControlType control_type_of(AtspiRole role, bool editable, bool single_line);

// One AT-SPI accessible of a window's tree, owned by the element.
class AtspiElement final : public A11yElement {
  public:
    explicit AtspiElement(GObjectRef<AtspiAccessible> accessible) : m_accessible(std::move(accessible)) {}

    std::optional<ScreenRect> bounding_rect() override;
    std::optional<bool> is_password() override;
    std::optional<ControlType> control_type() override;
    std::optional<std::string> name() override;
    // The text of its text interface (what an entry holds); none without one.
    std::optional<std::string> value() override;
    std::vector<std::unique_ptr<A11yElement>> children() override;
    // Inside the helper the bus answers every call, if only with an error for an element that is
    // gone; the program's side watches the helper itself.
    TreeLink link() override { return TreeLink::Answering; }

  private:
    GObjectRef<AtspiAccessible> m_accessible;
};

}  // namespace tavelmorn::linux_backend
