// The "shot" scheme's path and query, as any page of the program may ask for them, while two
// frozen monitors are held.
#include <cstdlib>
#include <string>

#include "app/state.h"
#include "fakes/fake_app.h"
#include "fuzz_target.h"
#include "support/test_support.h"

namespace {

using namespace tavelmorn;

struct Desktop {
    testing::TempDir config;
    fakes::FakeApp fake;
    Desktop() {
        fake.shell.set_config_dir(config.path());
        fake.start(fakes::FakeApp::no_updater());
        auto capture = fake.app.state<State>().capture.lock();
        capture->phase = CapturePhase::SelectingRegion;
        capture->frozen.resize(2);
        capture->frozen[0].png = {0x89, 'P', 'N', 'G', 1};
        capture->frozen[1].png = {0x89, 'P', 'N', 'G', 2};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Destroyed at exit, which takes its folder away: a fuzzer starts a process per input, and a
    // fixture that outlived its process would leave a folder behind per run.
    static Desktop desktop;
    const std::string path_and_query(reinterpret_cast<const char*>(data), size);
    auto response = desktop.fake.shell.request("shot", path_and_query);
    // Every request is answered at once, with an image or an empty 404.
    if (!response || (response->status != 200 && response->status != 404)) std::abort();
    if (response->status == 404 && !response->body.empty()) std::abort();
    return 0;
}
