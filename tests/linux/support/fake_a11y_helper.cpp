// Stands in for the program's accessibility helper: it answers a small fixed tree over the same
// protocol on the same descriptor, and can be told to end part way, as a crashed or killed helper
// would, or to stop answering, as a helper stuck in a source application that does not answer.
//
// Its script is the file name it was started by (tests start it through a link named so): "answer"
// (any other name, its own included), "die-after=<n>" (exits after n replies), "hang-after=<n>"
// (waits for ever after n replies; "hang-after=0" never answers the opening). The name carries it,
// not the environment, so that a test never changes the environment that a worker of an earlier
// reading may still be starting its helper with.
//
// The tree: the window (0, 0, 1000, 800) named "first words", with four labels inside it named
// "second words" to "fifth words".
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/linux/atspi_helper_protocol.h"

using namespace tavelmorn;
using namespace tavelmorn::linux_backend;

namespace {

constexpr std::uint32_t k_root = 1;
constexpr std::uint32_t k_labels = 4;
constexpr const char* k_names[] = {"first words", "second words", "third words", "fourth words",
                                   "fifth words"};

struct Script {
    enum class Mode { Answer, Die, Hang } mode = Mode::Answer;
    long after = 0;
};

Script script_from_name(const char* started_as) {
    std::string_view value = started_as ? started_as : "";
    if (const auto slash = value.rfind('/'); slash != std::string_view::npos) value.remove_prefix(slash + 1);
    Script script;
    for (auto [prefix, mode] : {std::pair{std::string_view("die-after="), Script::Mode::Die},
                                std::pair{std::string_view("hang-after="), Script::Mode::Hang}}) {
        if (value.starts_with(prefix)) {
            script.mode = mode;
            script.after = std::strtol(std::string(value.substr(prefix.size())).c_str(), nullptr, 10);
        }
    }
    return script;
}

std::string reply_to(HelperOp op, std::uint32_t id) {
    FrameWriter out;
    const bool root = id == k_root;
    switch (op) {
        case HelperOp::BoundingRect:
            if (root) {
                out.u8(1).i32(0).i32(0).i32(1000).i32(800);
            } else {
                out.u8(1).i32(100).i32(100 + static_cast<std::int32_t>(id) * 30).i32(300).i32(20);
            }
            break;
        case HelperOp::IsPassword:
            out.u8(1).u8(0);
            break;
        case HelperOp::ControlType:
            out.u8(1).u8(static_cast<std::uint8_t>(ControlType::Other));
            break;
        case HelperOp::Name:
            out.u8(1).text(id >= 1 && id <= k_labels + 1 ? k_names[id - 1] : "");
            break;
        case HelperOp::Value:
            out.u8(0).text("");
            break;
        case HelperOp::Children:
            if (root) {
                out.u32(k_labels);
                for (std::uint32_t child = 2; child <= k_labels + 1; ++child) out.u32(child);
            } else {
                out.u32(0);
            }
            break;
        default:
            break;
    }
    return out.frame();
}

}  // namespace

int main(int, char** argv) {
    // Like the real helper, it must not outlive the test that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const Script script = script_from_name(argv[0]);
    long replies = 0;
    const int fd = k_accessibility_helper_fd;
    while (std::optional<std::string> request = read_frame(fd)) {
        FrameReader in(*request);
        const auto op = in.u8();
        if (!op) return 2;
        if (static_cast<HelperOp>(*op) == HelperOp::Release) continue;
        if (script.mode == Script::Mode::Hang && replies >= script.after) {
            for (;;) ::pause();
        }
        std::string reply;
        if (static_cast<HelperOp>(*op) == HelperOp::Open) {
            FrameWriter out;
            out.u8(1).u32(k_root);
            reply = out.frame();
        } else {
            const auto id = in.u32();
            if (!id) return 2;
            reply = reply_to(static_cast<HelperOp>(*op), *id);
        }
        if (!write_all(fd, reply)) return 0;
        ++replies;
        // Ends as a crash would: no goodbye, the socket simply closes.
        if (script.mode == Script::Mode::Die && replies >= script.after) ::_exit(1);
    }
    return 0;
}
