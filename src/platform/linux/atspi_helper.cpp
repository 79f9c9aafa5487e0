#include "platform/linux/atspi_helper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/linux/atspi_helper_protocol.h"
#include "platform/linux/atspi_window_frame.h"

namespace tavelmorn::linux_backend {
namespace {

std::optional<TopLevelWindow> read_window(FrameReader& in) {
    TopLevelWindow window;
    auto handle_low = in.u32();
    auto handle_high = in.u32();
    auto pid = in.u32();
    auto title = in.text();
    auto has_rect = in.u8();
    if (!handle_low || !handle_high || !pid || !title || !has_rect) return std::nullopt;
    window.handle = (std::uint64_t{*handle_high} << 32) | *handle_low;
    window.pid = *pid;
    window.title = std::move(*title);
    window.visible = true;
    if (*has_rect != 0) {
        auto x = in.i32();
        auto y = in.i32();
        auto width = in.i32();
        auto height = in.i32();
        if (!x || !y || !width || !height) return std::nullopt;
        window.rect = ScreenRect{.x = *x, .y = *y, .width = *width, .height = *height};
    }
    return window;
}

class Elements {
  public:
    std::uint32_t add(std::unique_ptr<A11yElement> element) {
        const std::uint32_t id = m_next++;
        m_elements.emplace(id, std::move(element));
        return id;
    }
    A11yElement* find(std::uint32_t id) {
        auto it = m_elements.find(id);
        return it == m_elements.end() ? nullptr : it->second.get();
    }
    void release(std::uint32_t id) { m_elements.erase(id); }

  private:
    std::unordered_map<std::uint32_t, std::unique_ptr<A11yElement>> m_elements;
    std::uint32_t m_next = 1;
};

// The reply to one request on an element; none for a malformed request, which ends the helper.
std::optional<std::string> answer(HelperOp op, A11yElement* element, Elements& elements) {
    FrameWriter out;
    switch (op) {
        case HelperOp::BoundingRect: {
            const auto rect = element ? element->bounding_rect() : std::nullopt;
            out.u8(rect ? 1 : 0);
            if (rect) out.i32(rect->x).i32(rect->y).i32(rect->width).i32(rect->height);
            break;
        }
        case HelperOp::IsPassword: {
            const auto password = element ? element->is_password() : std::nullopt;
            out.u8(password ? 1 : 0).u8(password && *password ? 1 : 0);
            break;
        }
        case HelperOp::ControlType: {
            const auto type = element ? element->control_type() : std::nullopt;
            out.u8(type ? 1 : 0).u8(type ? static_cast<std::uint8_t>(*type) : 0);
            break;
        }
        case HelperOp::Name:
        case HelperOp::Value: {
            const auto text = !element               ? std::nullopt
                              : op == HelperOp::Name ? element->name()
                                                     : element->value();
            out.u8(text ? 1 : 0).text(text ? *text : std::string());
            break;
        }
        case HelperOp::Children: {
            std::vector<std::unique_ptr<A11yElement>> children;
            if (element) children = element->children();
            out.u32(static_cast<std::uint32_t>(children.size()));
            for (auto& child : children) out.u32(elements.add(std::move(child)));
            break;
        }
        default:
            return std::nullopt;
    }
    return out.frame();
}

}  // namespace

int run_accessibility_helper(int fd) {
    // The helper must not outlive the reading that started it, even when the program is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Elements elements;
    while (std::optional<std::string> request = read_frame(fd)) {
        FrameReader in(*request);
        const auto op = in.u8();
        if (!op) return 2;
        if (static_cast<HelperOp>(*op) == HelperOp::Open) {
            const std::optional<TopLevelWindow> window = read_window(in);
            if (!window) return 2;
            auto opened = open_atspi_window(*window);
            FrameWriter out;
            if (opened) {
                out.u8(1).u32(elements.add(std::move(*opened)));
            } else {
                out.u8(0).text(opened.error().message);
            }
            if (!write_all(fd, out.frame())) return 0;
            continue;
        }
        const auto id = in.u32();
        if (!id) return 2;
        if (static_cast<HelperOp>(*op) == HelperOp::Release) {
            elements.release(*id);
            continue;
        }
        std::optional<std::string> reply = answer(static_cast<HelperOp>(*op), elements.find(*id), elements);
        if (!reply) return 2;
        if (!write_all(fd, *reply)) return 0;
    }
    return 0;
}

std::optional<int> run_as_accessibility_helper(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != k_accessibility_helper_argument) return std::nullopt;
    return run_accessibility_helper(k_accessibility_helper_fd);
}

}  // namespace tavelmorn::linux_backend
