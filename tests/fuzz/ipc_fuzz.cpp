// A page's command call: the argument reader on its own, then the whole way through the shell's
// access check and the dispatcher on a fake desktop, from any of the program's windows. The first
// byte picks the window, the second the command, the third whether the body is JSON or raw bytes.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "config/app_config.h"
#include "fakes/fake_app.h"
#include "fuzz_target.h"
#include "platform/ipc_args.h"
#include "support/test_support.h"

namespace {

using namespace tavelmorn;

constexpr std::array k_labels = {"settings", "preview", "overlay-0", "renderer-0", "countdown-0", "other"};
// The program's commands and the event subscription in name order (so that a seed's second byte
// keeps naming the same command), then a component command that nothing grants, and no command.
const std::vector<std::string>& fuzzed_commands() {
    static const std::vector<std::string> commands = [] {
        std::vector<std::string> names = program_commands();
        names.push_back("plugin:event|listen");
        std::sort(names.begin(), names.end());
        names.push_back("plugin:clipboard|write");
        names.push_back("unknown");
        return names;
    }();
    return commands;
}

struct Desktop {
    testing::TempDir config;
    fakes::FakeApp fake;
    Desktop() {
        fake.shell.set_config_dir(config.path());
        fake.shell.set_data_dir(config.path() / "data");
        fake.start(fakes::FakeApp::no_updater());
        fake.settle();
    }
};

void read_arguments(const IpcCall& call) {
    const IpcArgs args(call);
    (void)args.u64("id");
    (void)args.text("captured_by");
    (void)args.number_pair("from");
    (void)args.rects("rects");
    if (auto value = args.value("settings")) (void)describe_json_value(**value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Destroyed at exit, which takes its folder away: a fuzzer starts a process per input, and a
    // fixture that outlived its process would leave a folder behind per run.
    static Desktop desktop;
    const std::string label = k_labels[data[0] % k_labels.size()];
    const std::string command = fuzzed_commands()[data[1] % fuzzed_commands().size()];
    const std::vector<std::uint8_t> body(data + 3, data + size);
    const IpcBody ipc_body = (data[2] & 1) != 0 ? IpcBody::raw(body) : IpcBody{IpcBodyKind::Json, body};
    read_arguments(IpcCall{command, label, PageOrigin::Embedded, ipc_body});
    (void)desktop.fake.shell.invoke(label, command, ipc_body);
    desktop.fake.settle();
    return 0;
}
