// Page calls through the shell: the access table for every command and window kind, the argument
// reading and the settings, permission and overlay commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/dispatcher.h"
#include "app/state.h"
#include "config/app_config.h"
#include "fakes/fake_app.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using fakes::FakeApp;
using fakes::json_of;
using fakes::rejection_of;

// Sends page commands through the fake shell and compares the JSON, the raw bytes or the rejection
// text that comes back. Each test starts from a program that has started, run its background
// threads and drained its posted tasks, so pending counts and log entries come from the test
// itself. Most calls use one helper that takes a window label and a JSON body, while raw bodies
// and foreign origins go straight to the shell. Tests that need a footer job or a preview entry
// put it into the shared state first, then observe it through the commands.
class IpcTest : public ::testing::Test {
  protected:
    // The order matters: the config folder is set before the start because the start reads the
    // stored settings, and the workers run before the drain because the recovery thread posts its
    // report as a task. Without the last three steps the exact task counts in the tests would be
    // off.
    void SetUp() override {
        // This subfolder is not created here, so a test that puts its own file there creates the
        // folder first.
        desktop.shell.set_config_dir(config_dir.path() / "config");
        std::filesystem::create_directories(save_dir.path());
        desktop.start();
        desktop.workers.run_all();
        desktop.shell.drain();  // the recovery's report
        desktop.shell.clear_log();
    }

    // The default body is a JSON object without keys, which is not the same as a raw body:
    // highlight_save answers "no PNG in the request" to the first but looks for its preview with
    // the second.
    std::optional<IpcReply> call(const std::string& label, const std::string& command,
                                 const std::string& json = "{}") {
        return desktop.shell.invoke(label, command, IpcBody::json(json));
    }

    testing::TempDir config_dir;
    testing::TempDir save_dir;
    // Declared after the two folders, so it is destroyed before them and the fake program never
    // outlives the directories it was given.
    FakeApp desktop;
};

// Tries 15 commands from 8 labels, 120 pairs, and checks both directions: a granted label must get
// past the table and any other label must be stopped by it.
TEST_F(IpcTest, AccessTableGrantsExactlyItsRows) {
    // Numbered kinds are granted for any number, hence both overlay-0 and overlay-12. The bare
    // "overlay" and "settings-1" are near misses that a loose prefix match would let in, and
    // countdown windows have no row at all.
    const std::vector<std::string> labels = {"settings",   "preview",     "overlay-0", "overlay-12",
                                             "renderer-3", "countdown-2", "overlay",   "settings-1"};
    const std::map<std::string, std::set<std::string>> grants = {
        {"finish_permission_setup", {"settings"}},
        {"get_settings", {"settings"}},
        {"highlight_save", {"preview"}},
        {"highlight_start", {"preview"}},
        {"overlay_cancel", {"overlay-0", "overlay-12"}},
        {"overlay_done", {"overlay-0", "overlay-12"}},
        {"permission_status", {"settings"}},
        {"plugin:event|listen", {"preview", "settings"}},
        {"preview_original", {"preview"}},
        {"preview_state", {"preview"}},
        {"render_input", {"renderer-3"}},
        {"render_opts", {"renderer-3"}},
        {"render_output", {"renderer-3"}},
        {"set_settings", {"settings"}},
        {"start_guide", {"settings"}},
    };
    for (const auto& [command, allowed] : grants) {
        for (const auto& label : labels) {
            SCOPED_TRACE(command + " from " + label);
            std::string refused = "Command " + command + " not allowed by ACL";
            // Only the exact refusal text counts as refused. A granted command may still fail for
            // another reason, as render_opts from renderer-3 does with "no footer job", and that
            // counts as allowed here.
            bool was_refused = rejection_of(call(label, command, R"({"event":"delay"})")) == refused;
            EXPECT_EQ(was_refused, !allowed.contains(label));
            // A page of any other origin may call nothing, whatever window shows it.
            EXPECT_EQ(
                rejection_of(desktop.shell.invoke(label, command, IpcBody::json("{}"), PageOrigin::Foreign)),
                refused);
        }
    }
}

// Names are matched exactly. Listening is granted, yet emit and unlisten of the same plugin are
// not, and a capital letter or a trailing space is enough to miss the row for get_settings. The
// refusal repeats the name as it was sent, including the space.
TEST_F(IpcTest, ComponentAndFrameworkCommandsAreRefusedEverywhere) {
    for (const std::string command :
         {"plugin:clipboard-manager|write_text", "plugin:global-shortcut|register", "plugin:updater|check",
          "plugin:event|emit", "plugin:event|unlisten", "plugin:window|close", "Get_settings",
          "get_settings "}) {
        for (const std::string label : {"settings", "preview", "overlay-0", "renderer-0", "countdown-1"}) {
            SCOPED_TRACE(command + " from " + label);
            EXPECT_EQ(rejection_of(call(label, command)), "Command " + command + " not allowed by ACL");
        }
    }
}

TEST_F(IpcTest, ListenRecordsTheSubscriptionOfTheCallingWindow) {
    // The subscription is kept on the window, so the window has to exist before the page can
    // listen.
    desktop.tray.click("settings");
    EXPECT_EQ(json_of(call("settings", "plugin:event|listen", R"({"event":"delay"})")), "null");
    EXPECT_TRUE(desktop.shell.window("settings")->listening.contains("delay"));
    EXPECT_EQ(rejection_of(call("settings", "plugin:event|listen", R"({"name":"delay"})")),
              "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing "
              "required "
              "key event");
}

// The rejection is compared as a whole string, so a change in wording breaks the case. The name
// only marks the case in a failure report.
struct ArgCase {
    std::string name;
    std::string command;
    std::optional<std::string> json;  // none: a raw body
    std::string rejection;
};

// No preview is open and no selection is running, so a command that looked at its state before its
// arguments would answer "the preview is closed" or post a task instead of giving these texts.
TEST_F(IpcTest, ArgumentErrorsAreRejectedBeforeTheCommandRuns) {
    // The wording separates a wrong type from a wrong value: -1 is an integer outside u64 and
    // gives "invalid value", while 1.5 is no integer and gives "invalid type". The last case uses
    // 4294967296, one more than the largest u32, 4294967295.
    const std::vector<ArgCase> cases = {
        {"m negative", "overlay_done", R"({"m":-1,"from":[0,0],"to":[1,1],"view":[2,2]})",
         "invalid args `m` for command `overlay_done`: invalid value: integer `-1`, expected u64"},
        {"m fractional", "overlay_done", R"({"m":1.5,"from":[0,0],"to":[1,1],"view":[2,2]})",
         "invalid args `m` for command `overlay_done`: invalid type: floating point `1.5`, expected u64"},
        {"raw body", "overlay_done", std::nullopt,
         "invalid args `m` for command `overlay_done`: command overlay_done expected a value for key m but "
         "the IPC "
         "call used a bytes payload"},
        {"missing key", "overlay_done", R"({"m":0,"from":[0,0],"view":[2,2]})",
         "invalid args `to` for command `overlay_done`: command overlay_done missing required key to"},
        {"pair too short", "overlay_done", R"({"m":0,"from":[0],"to":[1,1],"view":[2,2]})",
         "invalid args `from` for command `overlay_done`: invalid length 1, expected a tuple of size 2"},
        {"id not text", "preview_state", R"({"id":5})",
         "invalid args `id` for command `preview_state`: invalid type: integer `5`, expected a string"},
        {"rect of three", "highlight_start", R"({"rects":[[1,2,3]]})",
         "invalid args `rects` for command `highlight_start`: invalid length 3, expected an array of length "
         "4"},
        {"rect beyond u32", "highlight_start", R"({"rects":[[1,2,3,4294967296]]})",
         "invalid args `rects` for command `highlight_start`: invalid value: integer `4294967296`, expected "
         "u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Picks a label that the access table grants for the command, otherwise the refusal would
        // come from the table and the arguments would never be read.
        std::string label = c.command.starts_with("overlay") ? "overlay-0" : "preview";
        IpcBody body = c.json ? IpcBody::json(*c.json) : IpcBody::raw({1, 2, 3});
        EXPECT_EQ(rejection_of(desktop.shell.invoke(label, c.command, body)), c.rejection);
    }
    // Nothing was posted for the refused selections.
    EXPECT_EQ(desktop.shell.pending_tasks(), 0u);
}

// The first call stores valid settings so that there is a file to compare. The second sends a text
// where an object belongs, and the file must stay the same byte for byte.
TEST_F(IpcTest, SetSettingsWithANonObjectIsAnArgumentErrorAndChangesNothing) {
    ASSERT_EQ(
        json_of(call(
            "settings", "set_settings",
            R"({"settings":{"captured_by":"A","save_folder":"/x","delay":false,"daily_update_check":true}})")),
        R"({"captured_by":"A","save_folder":"/x","delay":false,"daily_update_check":true})");
    std::string before = testing::read_file(config_dir / "config" / "settings.json");
    std::string rejection = rejection_of(call("settings", "set_settings", R"({"settings":"delay"})"));
    // Only the start of the text and the type name are fixed; the wording between them may change.
    EXPECT_TRUE(rejection.starts_with("invalid args `settings` for command `set_settings`: ")) << rejection;
    EXPECT_NE(rejection.find("struct Settings"), std::string::npos) << rejection;
    EXPECT_EQ(testing::read_file(config_dir / "config" / "settings.json"), before);
}

// The object is partial on purpose. "  Ann  " comes back trimmed as "Ann", the absent
// daily_update_check becomes true, and the absent save_folder is filled with a value the test
// leaves open.
TEST_F(IpcTest, SetSettingsStoresNormalisedValuesAndMovesTheDelayMark) {
    auto reply = call("settings", "set_settings", R"({"settings":{"captured_by":"  Ann  ","delay":true}})");
    std::string json = json_of(reply);
    EXPECT_TRUE(json.starts_with(R"({"captured_by":"Ann","save_folder":)")) << json;
    EXPECT_TRUE(json.ends_with(R"("delay":true,"daily_update_check":true})")) << json;
    EXPECT_TRUE(desktop.tray.item("delay")->options.checked);
    // Reading the settings back gives the same JSON as the reply, so the reply shows the stored
    // values and not the raw input.
    EXPECT_EQ(json_of(call("settings", "get_settings")), json);
    // No event goes out for a change the page made itself.
    EXPECT_TRUE(desktop.shell.emitted().empty());
}

// The folder becomes unavailable only after the start, so each command has to look it up when it
// is called. The empty settings object is a valid argument, which lets set_settings get as far as
// the folder.
TEST_F(IpcTest, SettingsErrorsReachThePage) {
    desktop.shell.set_config_dir(std::unexpected(ShellError{"no home folder"}));
    EXPECT_EQ(rejection_of(call("settings", "get_settings")), "no home folder");
    EXPECT_EQ(rejection_of(call("settings", "set_settings", R"({"settings":{}})")), "no home folder");
    EXPECT_EQ(rejection_of(call("settings", "finish_permission_setup")), "no home folder");
}

// On this platform start_guide gives the same answer for the number 17 as for a name, so the type
// of its argument plays no part.
TEST_F(IpcTest, PermissionCommandsOfThisPlatform) {
    EXPECT_EQ(json_of(call("settings", "permission_status")), "null");
    EXPECT_EQ(rejection_of(call("settings", "start_guide", R"({"permission":"screen"})")), "only on macOS");
    EXPECT_EQ(rejection_of(call("settings", "start_guide", R"({"permission":17})")), "only on macOS");
}

TEST_F(IpcTest, FinishPermissionSetupWritesTheMarkerAndClosesTheCaller) {
    desktop.tray.click("settings");
    std::filesystem::create_directories(config_dir / "config");
    // Existing content shows that the command empties the marker instead of leaving an old file as
    // it is.
    testing::write_file(config_dir / "config" / "permission-setup-complete", "old");
    EXPECT_EQ(json_of(call("settings", "finish_permission_setup")), "null");
    EXPECT_EQ(testing::read_file(config_dir / "config" / "permission-setup-complete"), "");
    EXPECT_FALSE(desktop.shell.has_window("settings"));
    EXPECT_THAT(desktop.shell.log(), ::testing::Contains("request_close settings"));
}

// No settings window is open here, so closing fails. The marker exists all the same, because it is
// written before the close is tried, and the setup stays marked as complete.
TEST_F(IpcTest, FinishPermissionSetupReportsAFailedClose) {
    EXPECT_EQ(rejection_of(call("settings", "finish_permission_setup")), "window not found");
    EXPECT_TRUE(std::filesystem::exists(config_dir / "config" / "permission-setup-complete"));
}

// The reply says only that the command was accepted. The work waits as one posted task per call,
// so the count goes from 1 to 2 before anything is drained. The unknown key "x" in the first body
// is ignored.
TEST_F(IpcTest, OverlayCommandsReplyAtOnceAndPostTheirStep) {
    EXPECT_EQ(
        json_of(call("overlay-0", "overlay_done", R"({"m":7,"from":[0,0],"to":[5,5],"view":[10,10],"x":1})")),
        "null");
    EXPECT_EQ(desktop.shell.pending_tasks(), 1u);
    EXPECT_EQ(json_of(call("overlay-3", "overlay_cancel")), "null");
    EXPECT_EQ(desktop.shell.pending_tasks(), 2u);
    // Outside a region selection both steps find nothing to do.
    desktop.shell.drain();
    EXPECT_EQ(desktop.app.state<State>().capture.lock()->phase, CapturePhase::Idle);
}

// The page still gets null when the post fails, so a reply does not prove that the step will run.
TEST_F(IpcTest, OverlayCommandsIgnoreAFailedPost) {
    desktop.shell.set_posts_fail(true);
    EXPECT_EQ(json_of(call("overlay-0", "overlay_cancel")), "null");
    EXPECT_EQ(desktop.shell.pending_tasks(), 0u);
}

// Each call here passes the access table, so the rejection comes from the command itself.
TEST_F(IpcTest, PreviewAndRendererCommandsWithoutTheirStateAreRefused) {
    EXPECT_EQ(rejection_of(call("renderer-0", "render_opts")), "no footer job");
    EXPECT_EQ(rejection_of(call("renderer-0", "render_input")), "no footer job");
    EXPECT_EQ(rejection_of(desktop.shell.invoke("renderer-0", "render_output", IpcBody::raw({1}))),
              "no footer job");
    EXPECT_EQ(rejection_of(call("preview", "preview_state", R"({"id":"x"})")), "the preview is closed");
    EXPECT_EQ(rejection_of(call("preview", "preview_original")), "the preview is closed");
    EXPECT_EQ(rejection_of(call("preview", "highlight_start", R"({"rects":[[0,0,1,1]]})")),
              "the preview is closed");
    EXPECT_EQ(rejection_of(desktop.shell.invoke("preview", "highlight_save", IpcBody::raw({1}))),
              "the preview is closed");
    // The kind of body is checked before the preview: with JSON the complaint is about the PNG
    // even though the preview is closed too.
    EXPECT_EQ(rejection_of(call("preview", "highlight_save")), "no PNG in the request");
}

// The job belongs to renderer-4. Another renderer gets the same text as if there were no job, so
// it cannot tell that one exists.
TEST_F(IpcTest, RendererCommandsAnswerOnlyTheJobsWindow) {
    *desktop.app.state<State>().footer_job.lock() = FooterJob{"renderer-4", {9, 8, 7}, {}, nullptr};
    EXPECT_EQ(rejection_of(call("renderer-3", "render_input")), "no footer job");
    auto reply = call("renderer-4", "render_input");
    // Has to stop the test on failure, because the next line dereferences the optional and
    // std::get throws on any other kind of reply.
    ASSERT_TRUE(reply && std::holds_alternative<IpcRawReply>(*reply));
    EXPECT_EQ(std::get<IpcRawReply>(*reply).bytes, (std::vector<std::uint8_t>{9, 8, 7}));
}

// Walks one entry from saving to failed to saved. An id that differs in one letter is treated like
// a closed preview, and the original image is refused until the entry is saved.
TEST_F(IpcTest, PreviewStateFollowsTheEntry) {
    auto& entry = desktop.app.state<State>().preview_entry;
    *entry.lock() = PreviewEntry{"abc", PreviewPending{{1}, std::nullopt}};
    EXPECT_EQ(json_of(call("preview", "preview_state", R"({"id":"abc"})")), R"({"state":"saving"})");
    EXPECT_EQ(rejection_of(call("preview", "preview_state", R"({"id":"abd"})")), "the preview is closed");
    EXPECT_EQ(rejection_of(call("preview", "preview_original")), "the preview is closed");
    // The lock is taken for this statement only and released at its end, so the command that
    // follows can read the entry. The quotes in the message must arrive escaped in the JSON.
    std::get<PreviewPending>((*entry.lock())->save).failed = "Capture failed: \"x\"";
    EXPECT_EQ(json_of(call("preview", "preview_state", R"({"id":"abc"})")),
              R"({"state":"failed","message":"Capture failed: \"x\""})");
    // The capture is owned by the entry once it is moved in, so this pointer is empty afterwards.
    // The clipboard result is left unset and shows up as null in the reply.
    auto saved = std::make_unique<SavedCapture>();
    saved->folder = "/home/u/Downloads";
    saved->capture_png = {4, 5};
    (*entry.lock())->save = PreviewSaved{std::move(saved)};
    EXPECT_EQ(json_of(call("preview", "preview_state", R"({"id":"abc"})")),
              R"({"state":"saved","folder":"/home/u/Downloads","clipboard":null})");
    auto original = call("preview", "preview_original");
    ASSERT_TRUE(original && std::holds_alternative<IpcRawReply>(*original));
    EXPECT_EQ(std::get<IpcRawReply>(*original).bytes, (std::vector<std::uint8_t>{4, 5}));
}

}  // namespace
}  // namespace tavelmorn
