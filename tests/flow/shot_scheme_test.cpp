// The "shot" scheme as the overlay and preview pages load their images.
#include <gtest/gtest.h>

#include "app/state.h"
#include "fakes/fake_app.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using fakes::FakeApp;

// The two images differ only in their last byte, so serving the wrong one still fails the
// comparison.
const std::vector<std::uint8_t> k_first = {0x89, 'P', 'N', 'G', 1};
const std::vector<std::uint8_t> k_second = {0x89, 'P', 'N', 'G', 2};
const std::string k_id = "01890a5d-ac96-774b-bcce-b302099a8057";

class ShotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop.shell.set_config_dir(config_dir.path());
        desktop.start();
    }

    // The lock guard ends with the helper, so it is released before a test sends its request.
    void freeze_two_monitors() {
        auto capture = desktop.app.state<State>().capture.lock();
        capture->phase = CapturePhase::SelectingRegion;
        capture->frozen.resize(2);
        capture->frozen[0].png = k_first;
        capture->frozen[1].png = k_second;
    }

    // The image served, or the status when there is none.
    std::variant<int, std::vector<std::uint8_t>> get(const std::string& path) {
        auto response = desktop.shell.request("shot", path);
        // No case expects -1, so a request without any answer fails its comparison instead of
        // passing as a 404.
        if (!response) return -1;
        if (response->status != 200) {
            EXPECT_TRUE(response->headers.empty());
            EXPECT_TRUE(response->body.empty());
            return response->status;
        }
        EXPECT_EQ(response->headers,
                  (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/png"}}));
        return response->body;
    }

    // Declared before the desktop and so destroyed after it: the directory outlives the shell that
    // was given its path.
    testing::TempDir config_dir;
    FakeApp desktop;
};

using Served = std::variant<int, std::vector<std::uint8_t>>;

TEST_F(ShotTest, FrozenPaths) {
    freeze_two_monitors();
    // Leading slashes and the query are ignored, and the index may carry a plus sign or leading
    // zeros: +1 and 001 both mean 1. The two long numbers are 2^64 - 1 and 2^64. The second would
    // wrap to 0 in 64 bits and serve the first image, so an overflow has to end in 404.
    const std::vector<std::pair<std::string, Served>> cases = {
        {"/frozen-0", k_first},
        {"frozen-0", k_first},
        {"//frozen-0", k_first},
        {"/frozen-0?x=1", k_first},
        {"/frozen-1", k_second},
        {"/frozen-+1", k_second},
        {"/frozen-001", k_second},
        {"/frozen-2", 404},
        {"/frozen-", 404},
        {"/frozen-+", 404},
        {"/frozen--1", 404},
        {"/frozen-1a", 404},
        {"/frozen- 1", 404},
        {"/frozen-%31", 404},
        {"/frozen-18446744073709551615", 404},
        {"/frozen-18446744073709551616", 404},
        {"/frozen", 404},
        {"", 404},
        {"///", 404},
        {"/preview", 404},
        {"/other", 404},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get(path), want);
    }
}

TEST_F(ShotTest, NoFrozenImagesOutsideARegionSelection) {
    EXPECT_EQ(get("/frozen-0"), Served(404));
}

TEST_F(ShotTest, PreviewPathsFollowTheEntry) {
    // Each use takes the lock within one statement, so it is not held while get runs.
    auto& entry = desktop.app.state<State>().preview_entry;
    *entry.lock() = PreviewEntry{k_id, PreviewPending{k_first, std::nullopt}};
    EXPECT_EQ(get("/preview-" + k_id), Served(k_first));
    // The id has 36 characters. One too few and one too many are both refused, so a prefix match
    // is not enough.
    EXPECT_EQ(get("/preview-" + k_id.substr(0, 35)), Served(404));
    EXPECT_EQ(get("/preview-" + k_id + "0"), Served(404));
    EXPECT_EQ(get("/preview-"), Served(404));

    // A failed save keeps serving the staged image.
    std::get<PreviewPending>((*entry.lock())->save).failed = "Capture failed: x";
    EXPECT_EQ(get("/preview-" + k_id), Served(k_first));

    auto saved = std::make_unique<SavedCapture>();
    // Two different images, so that the answer shows which one is served after a save: png, not
    // capture_png.
    saved->png = k_second;
    saved->capture_png = k_first;
    (*entry.lock())->save = PreviewSaved{std::move(saved)};
    EXPECT_EQ(get("/preview-" + k_id + "?saved"), Served(k_second));

    entry.lock()->reset();
    EXPECT_EQ(get("/preview-" + k_id), Served(404));
    EXPECT_EQ(get("/preview-" + k_id + "?saved"), Served(404));
}

TEST_F(ShotTest, EachAnswerIsACopy) {
    freeze_two_monitors();
    auto served = get("/frozen-0");
    // Changes byte 4 from 1 to 99 after the answer was taken. An answer that shared the state's
    // buffer would show the 99.
    desktop.app.state<State>().capture.lock()->frozen[0].png[4] = 99;
    EXPECT_EQ(served, Served(k_first));
}

}  // namespace
}  // namespace tavelmorn
