#include "app/updater/update_item.h"

#include <gtest/gtest.h>

#include "app/state.h"
#include "app/tray.h"
#include "fakes/fake_app.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

// Phases with work in progress give a disabled item, so it can't be chosen again meanwhile; the
// others stay enabled.
TEST(UpdateItemTest, LabelPerPhase) {
    EXPECT_EQ(update_item_label(UpdaterPhase::idle()), (UpdateItemLabel{"Check for updates", true}));
    EXPECT_EQ(update_item_label(UpdaterPhase::checking()),
              (UpdateItemLabel{"Checking for updates\u2026", false}));
    EXPECT_EQ(update_item_label(UpdaterPhase::up_to_date()),
              (UpdateItemLabel{"No update available. Check again", true}));
    EXPECT_EQ(update_item_label(UpdaterPhase::available(
                  AvailableUpdate{"0.3.0", "", "", std::nullopt, std::nullopt, std::nullopt})),
              (UpdateItemLabel{"Update to 0.3.0 and restart", true}));
    EXPECT_EQ(update_item_label(UpdaterPhase::downloading("0.3.0")),
              (UpdateItemLabel{"Downloading 0.3.0\u2026", false}));
    EXPECT_EQ(update_item_label(UpdaterPhase::installing("0.3.0")),
              (UpdateItemLabel{"Installing 0.3.0\u2026", false}));
    EXPECT_EQ(update_item_label(UpdaterPhase::failed()), (UpdateItemLabel{"Update failed. Try again", true}));
}

// A release tag's "v" is not part of the version the user reads; only a leading one goes.
TEST(UpdateItemTest, VersionsAreShownWithoutALeadingV) {
    const auto found = [](const char* version) {
        return UpdaterPhase::available(
            AvailableUpdate{version, "", "", std::nullopt, std::nullopt, std::nullopt});
    };
    EXPECT_EQ(update_item_label(found("v0.3.0")).text, "Update to 0.3.0 and restart");
    EXPECT_EQ(update_item_label(found("v1.0.0-rc.1+dev")).text, "Update to 1.0.0-rc.1+dev and restart");
    EXPECT_EQ(update_item_label(UpdaterPhase::downloading("v0.3.0")).text, "Downloading 0.3.0\u2026");
    EXPECT_EQ(update_item_label(UpdaterPhase::installing("v0.3.0")).text, "Installing 0.3.0\u2026");
    EXPECT_EQ(update_item_label(found("0.3.0-dev")).text, "Update to 0.3.0-dev and restart");
}

class UpdaterFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop.shell.set_config_dir(config_dir.path());
        desktop.start();
    }
    // Declared before the app because members are destroyed in reverse order: the directory
    // outlives the app that uses it.
    testing::TempDir config_dir;
    fakes::FakeApp desktop;
};

TEST_F(UpdaterFlowTest, FailUpdateDropsTheFoundUpdateAndCountsEveryChange) {
    auto& status = desktop.app.state<State>().updater_status;
    // This changes only the state, so the tray needs the explicit refresh below before its text is
    // read. Each lock() guard is a temporary that ends with its statement, so none is held during
    // the later calls.
    status.lock()->set_phase(UpdaterPhase::available(
        AvailableUpdate{"0.3.0", "https://x", "sig", std::nullopt, std::nullopt, std::nullopt}));
    refresh_update_item(desktop.app);
    EXPECT_EQ(desktop.tray.item("update")->options.text, "Update to 0.3.0 and restart");
    // Read after the phase was set, so only the failures below count towards the difference.
    std::uint64_t before = status.lock()->generation;

    fail_update(desktop.app, "signature mismatch");
    EXPECT_EQ(status.lock()->phase.kind(), UpdaterPhaseKind::Failed);
    // The failed phase no longer carries the 0.3.0 update.
    EXPECT_FALSE(status.lock()->phase.update());
    EXPECT_EQ(desktop.tray.item("update")->options.text, "Update failed. Try again");
    EXPECT_TRUE(desktop.tray.item("update")->options.enabled);
    EXPECT_EQ(desktop.tray.item("status")->options.text, "Error: update: signature mismatch");
    // A second failure counts although the phase is already Failed: from a generation of n, the
    // two calls lead to n + 2.
    fail_update(desktop.app, "again");
    EXPECT_EQ(status.lock()->generation, before + 2);
}

TEST_F(UpdaterFlowTest, ItemFailuresAreIgnored) {
    // Makes the fake item refuse changes. It then keeps its starting text, while the status item
    // must still receive the error.
    desktop.tray.item("update")->fail_updates = "gone";
    fail_update(desktop.app, "x");
    EXPECT_EQ(desktop.tray.item("update")->options.text, "Check for updates");
    EXPECT_EQ(desktop.tray.item("status")->options.text, "Error: update: x");
}

TEST(UpdateItemWithoutEndpoints, KeepsItsFixedTextWhateverHappens) {
    testing::TempDir config_dir;
    fakes::FakeApp desktop;
    desktop.shell.set_config_dir(config_dir.path());
    desktop.start(fakes::FakeApp::no_updater());
    fail_update(desktop.app, "x");
    // The failure label from the phase table must not replace this text, nor may the item become
    // enabled.
    EXPECT_EQ(desktop.tray.item("update")->options.text, "Install preview updates from the dev website");
    EXPECT_FALSE(desktop.tray.item("update")->options.enabled);
}

}  // namespace
}  // namespace tavelmorn
