#include "platform/linux/atspi_helper_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/linux/atspi_helper_protocol.h"

extern char** environ;

namespace tavelmorn::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// One helper process and the program's end of its socket. Shared by every element of the reading.
class HelperSession {
  public:
    HelperSession(pid_t pid, int fd, Clock::time_point give_up_at)
        : m_pid(pid), m_fd(fd), m_give_up_at(give_up_at) {}
    HelperSession(const HelperSession&) = delete;
    HelperSession& operator=(const HelperSession&) = delete;
    ~HelperSession() {
        std::lock_guard lock(m_mutex);
        end();
    }

    // The reply to `request`; none once the helper is gone or the give-up time has passed, which
    // ends the helper. Which of the two it was stays in `link`.
    std::optional<std::string> call(const std::string& request) {
        std::lock_guard lock(m_mutex);
        if (m_pid <= 0) return std::nullopt;
        if (write_all_until(m_fd, request, m_give_up_at)) {
            if (auto reply = read_frame_until(m_fd, m_give_up_at)) return reply;
        }
        lose();
        return std::nullopt;
    }

    // A request without a reply.
    void tell(const std::string& request) {
        std::lock_guard lock(m_mutex);
        if (m_pid <= 0) return;
        if (!write_all_until(m_fd, request, m_give_up_at)) lose();
    }

    // A reply that does not read as the protocol says: the helper is broken, and nothing it says
    // from now on can be trusted.
    void refuse_reply() {
        std::lock_guard lock(m_mutex);
        if (m_pid <= 0) return;
        m_link = TreeLink::Lost;
        end();
    }

    TreeLink link() {
        std::lock_guard lock(m_mutex);
        return m_link;
    }

  private:
    // A wait that ran out did so at the give-up time; anything else that ends the exchange earlier
    // (the helper's end of the socket closed, a frame over its bound) means the helper is gone.
    void lose() {
        m_link = Clock::now() >= m_give_up_at ? TreeLink::GivenUp : TreeLink::Lost;
        end();
    }

    // SIGKILL reaches the helper whatever libatspi call it waits in, so the reap is short.
    void end() {
        if (m_pid <= 0) return;
        ::close(m_fd);
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        m_fd = -1;
    }

    std::mutex m_mutex;
    pid_t m_pid;
    int m_fd;
    const Clock::time_point m_give_up_at;
    TreeLink m_link = TreeLink::Answering;
};

FrameWriter element_request(HelperOp op, std::uint32_t id) {
    FrameWriter out;
    out.u8(static_cast<std::uint8_t>(op)).u32(id);
    return out;
}

class HelperElement final : public A11yElement {
  public:
    HelperElement(std::shared_ptr<HelperSession> session, std::uint32_t id)
        : m_session(std::move(session)), m_id(id) {}
    ~HelperElement() override { m_session->tell(element_request(HelperOp::Release, m_id).frame()); }

    std::optional<ScreenRect> bounding_rect() override {
        return present_answer(HelperOp::BoundingRect, [](FrameReader& in) -> std::optional<ScreenRect> {
            auto x = in.i32();
            auto y = in.i32();
            auto width = in.i32();
            auto height = in.i32();
            if (!x || !y || !width || !height) return std::nullopt;
            return ScreenRect{.x = *x, .y = *y, .width = *width, .height = *height};
        });
    }

    std::optional<bool> is_password() override {
        return present_answer(HelperOp::IsPassword, [](FrameReader& in) -> std::optional<bool> {
            auto value = in.u8();
            if (!value) return std::nullopt;
            return *value != 0;
        });
    }

    std::optional<ControlType> control_type() override {
        return present_answer(HelperOp::ControlType, [](FrameReader& in) -> std::optional<ControlType> {
            auto value = in.u8();
            if (!value || *value > static_cast<std::uint8_t>(ControlType::Other)) return std::nullopt;
            return static_cast<ControlType>(*value);
        });
    }

    std::optional<std::string> name() override { return text(HelperOp::Name); }
    std::optional<std::string> value() override { return text(HelperOp::Value); }

    std::vector<std::unique_ptr<A11yElement>> children() override {
        std::vector<std::unique_ptr<A11yElement>> children;
        auto reply = ask(HelperOp::Children);
        if (!reply) return children;
        FrameReader in(*reply);
        const std::optional<std::uint32_t> count = in.u32();
        if (!count) m_session->refuse_reply();
        for (std::uint32_t i = 0; count && i < *count; ++i) {
            auto id = in.u32();
            if (!id) {
                m_session->refuse_reply();
                break;
            }
            children.push_back(std::make_unique<HelperElement>(m_session, *id));
        }
        return children;
    }

    TreeLink link() override { return m_session->link(); }

  private:
    std::optional<std::string> ask(HelperOp op) { return m_session->call(element_request(op, m_id).frame()); }

    // Asks about this element and reads the answer with `read` when the element had one; none when
    // the helper did not answer or the element has no such value. A reply that does not read ends
    // the helper, so that it is not taken for the element's "no value".
    template <typename Read>
    std::invoke_result_t<Read, FrameReader&> present_answer(HelperOp op, Read read) {
        auto reply = ask(op);
        if (!reply) return std::nullopt;
        FrameReader in(*reply);
        const std::optional<std::uint8_t> present = in.u8();
        if (present == std::uint8_t{0}) return std::nullopt;
        auto answer = present ? read(in) : std::nullopt;
        if (!answer) m_session->refuse_reply();
        return answer;
    }

    std::optional<std::string> text(HelperOp op) {
        return present_answer(op, [](FrameReader& in) { return in.text(); });
    }

    std::shared_ptr<HelperSession> m_session;
    std::uint32_t m_id;
};

struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::expected<std::shared_ptr<HelperSession>, A11yError> start_helper(const std::filesystem::path& program,
                                                                      Clock::time_point give_up_at) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(A11yError{"the accessibility helper's socket cannot be made"});
    }
    FileActions files;
    // dup2 onto the helper's descriptor clears close-on-exec there; every other descriptor of the
    // program stays closed to the helper.
    posix_spawn_file_actions_adddup2(&files.actions, ends[1], k_accessibility_helper_fd);
    const std::string path = program.string();
    std::string argument(k_accessibility_helper_argument);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), argument.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &files.actions, nullptr, argv.data(), environ);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        return std::unexpected(A11yError{"the accessibility helper cannot be started"});
    }
    return std::make_shared<HelperSession>(pid, ends[0], give_up_at);
}

}  // namespace

std::expected<std::unique_ptr<A11yElement>, A11yError> open_helper_window(
    const std::filesystem::path& helper_program, const TopLevelWindow& window, Clock::time_point give_up_at) {
    auto session = start_helper(helper_program, give_up_at);
    if (!session) return std::unexpected(std::move(session.error()));
    FrameWriter request;
    request.u8(static_cast<std::uint8_t>(HelperOp::Open))
        .u32(static_cast<std::uint32_t>(window.handle))
        .u32(static_cast<std::uint32_t>(window.handle >> 32))
        .u32(window.pid)
        .text(window.title)
        .u8(window.rect ? 1 : 0);
    if (window.rect)
        request.i32(window.rect->x).i32(window.rect->y).i32(window.rect->width).i32(window.rect->height);
    std::optional<std::string> reply = (*session)->call(request.frame());
    if (!reply) {
        if ((*session)->link() == TreeLink::GivenUp) {
            return std::unexpected(
                A11yError{.message = "the accessibility helper did not answer in time", .gave_up = true});
        }
        return std::unexpected(A11yError{"the accessibility helper ended without an answer"});
    }
    FrameReader in(*reply);
    const auto ok = in.u8();
    if (ok.value_or(0) == 0) {
        return std::unexpected(A11yError{in.text().value_or("the accessibility helper gave no answer")});
    }
    const auto id = in.u32();
    if (!id) return std::unexpected(A11yError{"the accessibility helper gave no answer"});
    return std::make_unique<HelperElement>(std::move(*session), *id);
}

}  // namespace tavelmorn::linux_backend
