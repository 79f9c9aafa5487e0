// The start-up recovery on the fake desktop: stage pairs of an earlier run in the staging folder,
// the real start-up, the recovery thread run, its footer exchanges played by the fake renderer
// page, and the files on disk and the status line afterwards.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/state.h"
#include "capture/capture_flow.h"
#include "capture/recovery.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_app.h"
#include "fakes/fake_ocr_engine.h"
#include "fakes/fake_renderer_page.h"
#include "fakes/sample_stage.h"
#include "record/sha256.h"
#include "support/record_checker.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeRendererPage;
using fakes::RendererAnswer;
using fakes::sample_stage_meta;
using fakes::solid_png;
using fakes::write_stage_pair;
using testing::list_names;
using testing::read_bytes;
using testing::read_file;
using testing::write_file;
using Names = std::vector<std::string>;

// An id is 36 characters long, which is why the tests cut a file name with substr(0, 36) to get
// the id back.
const std::string kId = "0190f3c4-1a2b-7c3d-8e4f-123456789abc";
const std::string kId2 = "0190f3c4-1a2b-7c3d-8e4f-00000000000b";
// Hexadecimal letters in upper case, to show that an id is matched and written back without its
// case being changed.
const std::string kUpper = "0190F3C4-1A2B-7C3D-8E4F-ABCDEF012345";
// The same id as kId except for the version digit, 4 instead of 7 at the start of the third group.
// The clean-up test expects a temporary file under this id to stay.
const std::string kV4 = "0190f3c4-1a2b-4c3d-8e4f-123456789abc";
constexpr const char* kOcrText = "Invoice 42";

// The tests compare whole vectors, so order matters: the JSON name comes before the PNG name, as
// list_names returns them.
Names pair_names(const std::string& id) {
    return {id + ".json", id + ".png"};
}

Names stage_names(const std::string& id) {
    return {id + ".stage.json", id + ".stage.png"};
}

class RecoveryFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(config);
        fs::create_directories(save);
        fs::create_directories(staging);
        desktop.shell.set_config_dir(config);
        desktop.shell.set_data_dir(data);
        // This name differs from the one in the sample stage record, "Ada\nLovelace", so a record
        // shows whether its captured_by came from the settings or from the stage.
        write_file(config / "settings.json",
                   nlohmann::json{{"save_folder", save.string()}, {"captured_by", "Today's user"}}.dump());
        // Indexing alone adds the language, without any text lines. With en-US that makes two
        // languages, and the test of a finished capture expects two OCR calls for its one image.
        ocr->languages["de-DE"];
        ocr->languages["en-US"].lines_by_tile[0] = {fakes::fake_line(kOcrText, {{1, 1, 30, 6}})};
    }

    // Leaves a stage pair as an earlier run would, so call it before the recovery runs. The image
    // is 12 by 8 pixels of one shade; different shades keep two captures apart. The returned
    // record lets a test compare the saved values with the staged ones.
    Meta stage(const std::string& id, std::uint8_t shade = 90) {
        Meta meta = sample_stage_meta(id);
        write_stage_pair(staging, meta, solid_png(12, 8, shade));
        return meta;
    }

    // The next start of the program, with its recovery thread run to its end and its report applied.
    void start_and_recover() {
        desktop.start(fakes::FakeApp::no_updater());
        ASSERT_TRUE(desktop.app.state<State>().recovery_pending.load());
        // The recovery is the first worker queued by the start-up. It runs here on the test's own
        // thread, so its page must answer without help from the test; a test that holds the page
        // needs a separate thread.
        ASSERT_TRUE(desktop.workers.run_next());
        // Checked before the drain on purpose: the worker clears the flag itself, and does not
        // leave that to the report it posts.
        EXPECT_FALSE(desktop.app.state<State>().recovery_pending.load());
        desktop.shell.drain();
    }

    // A later start of the program on the same folders and readers.
    struct NextStart {
        // Shares the first program's accessibility and OCR fakes, so the languages and text set in
        // SetUp still apply. The shell, tray, workers and page are new, as after a real restart.
        explicit NextStart(const fakes::FakeApp& first) : app(first.accessibility, first.ocr) {}
        fakes::FakeApp app;
        FakeRendererPage page{app.shell};
    };

    // Starts it and runs its recovery thread to its end, its report applied.
    void start_again(NextStart& next) {
        // The new shell knows no folders yet. Pointing it at the same ones lets it find the
        // settings, stage pairs and saved files that the first run left.
        next.app.shell.set_config_dir(config);
        next.app.shell.set_data_dir(data);
        next.app.start(fakes::FakeApp::no_updater());
        ASSERT_TRUE(next.app.workers.run_next());
        next.app.shell.drain();
    }

    // One more start on the same folders, its recovery run and reported; its status text. A start
    // that must fail its footers scripts them first.
    std::string status_at_next_start(RendererAnswer footer = RendererAnswer::Draw) {
        NextStart next{desktop};
        next.page.set_default(footer);
        start_again(next);
        return status_of(next.app);
    }

    // The status line of a capture that waits until the image under its final name is moved away.
    std::string waiting_status(const std::string& id) const {
        return "Error: recovery: stage " + id + ": " + (save / (id + ".png")).string() +
               " already exists without its record; the capture stays staged until that file is moved away";
    }

    // The whole status text, as the tooltip shows it after the product name (the menu cuts it).
    std::string status() { return status_of(desktop); }

    // Takes the text after the last line break, so "Name\nReady" gives "Ready". Without a line
    // break rfind returns npos, and npos + 1 wraps to 0, which gives the whole tooltip.
    static std::string status_of(fakes::FakeApp& app) {
        const std::string tooltip = app.tray.tooltip();
        return tooltip.substr(tooltip.rfind('\n') + 1);
    }

    // Members are initialised in this order, and later ones use earlier ones: the paths are built
    // from root, the page needs the desktop's shell, and the last two share the desktop's readers.
    // Keep the order when adding a member.
    testing::TempDir root;
    fs::path config = root / "config";
    fs::path data = root / "data";
    fs::path staging = data / "staging";
    fs::path save = root / "save";
    fakes::FakeApp desktop;
    FakeRendererPage page{desktop.shell};
    std::shared_ptr<fakes::FakeAccessibility> accessibility = desktop.accessibility;
    std::shared_ptr<fakes::FakeOcrBackend> ocr = desktop.ocr;
};

TEST_F(RecoveryFlowTest, AMissingStagingFolderLeavesTheStatusAlone) {
    // Removes the empty folder that SetUp made. The last check shows that the recovery does not
    // create it again.
    fs::remove(staging);
    start_and_recover();
    EXPECT_EQ(status(), "Ready");
    EXPECT_TRUE(page.visits().empty());
    EXPECT_TRUE(list_names(save).empty());
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(RecoveryFlowTest, AnEmptyStagingFolderLeavesTheStatusAlone) {
    start_and_recover();
    EXPECT_EQ(status(), "Ready");
    EXPECT_TRUE(page.visits().empty());
}

TEST_F(RecoveryFlowTest, AStagedCaptureIsFinishedWithTheRecoveredReasons) {
    const Meta meta = stage(kId);
    // Read before the start, because a finished recovery deletes the stage pair. These bytes are
    // then the input for the expected final image.
    const std::vector<std::uint8_t> stage_png = read_bytes(staging / (kId + ".stage.png"));
    start_and_recover();

    EXPECT_EQ(status(), "Recovered 1 unfinished capture(s)");
    EXPECT_TRUE(list_names(staging).empty());
    ASSERT_EQ(list_names(save), pair_names(kId));
    EXPECT_TRUE(testing::check_evidence_pair(save, kId));
    EXPECT_EQ(read_bytes(save / (kId + ".png")), FakeRendererPage::draw_footer(stage_png));

    const nlohmann::ordered_json record = testing::read_record_json(save / (kId + ".json"));
    EXPECT_EQ(record["url"], "");
    EXPECT_EQ(record["url_source"], "none");
    EXPECT_EQ(record["url_reason"], k_recovered_after_restart);
    EXPECT_EQ(record["a11y_text"], "");
    EXPECT_EQ(record["a11y"]["reason"], k_recovered_after_restart);
    EXPECT_EQ(record["ocr_text"], kOcrText);
    EXPECT_EQ(record["ocr"]["engine"], "tesseract");
    EXPECT_EQ(record["ocr"]["reason"], "");
    // The stage record's values, not today's settings: name, time, and the source with its pid.
    EXPECT_EQ(record["captured_by"], "Ada\nLovelace");
    // Compared with the staged record, since the time must be that of the capture and not that of
    // the recovery.
    EXPECT_EQ(record["captured_at_utc"], meta.captured_at_utc);
    EXPECT_EQ(record["source"]["process"]["pid"], 4711);
    EXPECT_EQ(record["source"]["window_title"], "Evidence\npage - Chromium");
    EXPECT_EQ(record["monitor"]["scale_factor"], 1.5);

    // The OCR read the stage image; the window of a past capture was not looked for.
    ASSERT_EQ(ocr->calls().size(), 2u);
    // A width of 12 is that of the stage image from stage(), which proves that no new screenshot
    // was read.
    for (const auto& call : ocr->calls()) EXPECT_EQ(call.image_width, 12u);
    EXPECT_EQ(accessibility->window_enumerations.load(), 0);
    EXPECT_EQ(accessibility->tree_openings.load(), 0);

    // The footer shows the record's texts; a recovered capture goes to no preview and no clipboard.
    ASSERT_EQ(page.visits().size(), 1u);
    EXPECT_EQ(page.visits()[0].window.label, "renderer-0");
    EXPECT_EQ(desktop.clipboard.writes, 0);
    EXPECT_FALSE(desktop.shell.window("preview"));
    EXPECT_FALSE(desktop.shell.window("renderer-0"));
}

TEST_F(RecoveryFlowTest, AnAlreadySavedCaptureIsOnlyRemovedFromStaging) {
    stage(kId);
    // The contents are placeholders. Both final names being present is enough for the capture to
    // count as saved, and the unchanged PNG text below shows that nothing was written over it.
    write_file(save / (kId + ".json"), "{}");
    write_file(save / (kId + ".png"), "saved");
    start_and_recover();

    EXPECT_TRUE(list_names(staging).empty());
    EXPECT_TRUE(page.visits().empty());
    EXPECT_EQ(read_file(save / (kId + ".png")), "saved");
    // Removing a stage pair that was already saved does not count as a recovered capture, so the
    // status shows no number.
    EXPECT_EQ(status(), "Ready");
}

// The scripted answers are used up in the order the pages open, so the first capture handled is
// drawn and the second fails, whichever ids they have. The error takes the status line although
// one capture was saved.
TEST_F(RecoveryFlowTest, TwoCapturesWithTheSecondFailing) {
    stage(kId, 10);
    stage(kId2, 20);
    page.then(RendererAnswer::Draw);
    page.then(RendererAnswer::Fail, R"({"error":"canvas lost"})");
    start_and_recover();

    EXPECT_EQ(status(), "Error: recovery: Footer not drawn: canvas lost");
    ASSERT_EQ(page.visits().size(), 2u);
    EXPECT_EQ(page.visits()[0].window.label, "renderer-0");
    EXPECT_EQ(page.visits()[1].window.label, "renderer-1");
    // Which one comes first is the listing's order: one is saved, the other stays staged.
    const Names saved = list_names(save);
    ASSERT_EQ(saved.size(), 2u);
    const std::string done = saved[0].substr(0, 36);
    // Whichever id was not saved must be the failed one, and its whole stage pair has to remain
    // for a later start.
    const std::string failed = done == kId ? kId2 : kId;
    EXPECT_EQ(saved, pair_names(done));
    EXPECT_TRUE(testing::check_evidence_pair(save, done));
    EXPECT_EQ(list_names(staging), stage_names(failed));
}

// Covers one case per name. Temporary files go if their name is a version 7 id, in either case,
// and stay for kV4 and "notes". The kId2 PNG has only a temporary JSON beside it, so it goes too.
// The finished kUpper pair loses just its temporary file, and "holiday.png" is left alone.
TEST_F(RecoveryFlowTest, TemporaryFilesOfCapturesAreClearedAndOthersLeftAlone) {
    for (const std::string& name :
         {kId + ".png.tavelmorn-part", kV4 + ".png.tavelmorn-part", std::string("notes.png.tavelmorn-part"),
          kId2 + ".json.tavelmorn-part", kId2 + ".png", kUpper + ".json.tavelmorn-part", kUpper + ".png",
          kUpper + ".json", std::string("holiday.png")}) {
        write_file(save / name, "x");
    }
    // Neither id has a complete stage pair here: kId has its PNG but only a temporary record, and
    // kId2 has only a temporary PNG. Nothing can be finished from them, so staging ends up empty
    // and no error is shown.
    write_file(staging / (kId + ".stage.json.tavelmorn-part"), "{");
    write_file(staging / (kId + ".stage.png"), "p");
    write_file(staging / (kId2 + ".stage.png.tavelmorn-part"), "p");
    start_and_recover();

    // The order is by character code: "0190F" sorts before "0190f", and digits sort before
    // letters.
    EXPECT_EQ(list_names(save), (Names{kUpper + ".json", kUpper + ".png", kV4 + ".png.tavelmorn-part",
                                       "holiday.png", "notes.png.tavelmorn-part"}));
    EXPECT_TRUE(list_names(staging).empty());
    EXPECT_EQ(status(), "Ready");
}

TEST_F(RecoveryFlowTest, UpperCaseIdsKeepTheirCaseInEveryName) {
    stage(kUpper);
    start_and_recover();
    EXPECT_EQ(status(), "Recovered 1 unfinished capture(s)");
    EXPECT_EQ(list_names(save), pair_names(kUpper));
    EXPECT_TRUE(testing::check_evidence_pair(save, kUpper));
    // The record names its image file, so a change of case there would break the link between the
    // two files on a case-sensitive file system.
    EXPECT_EQ(testing::read_record_json(save / (kUpper + ".json"))["png_file"], kUpper + ".png");
    EXPECT_TRUE(list_names(staging).empty());
}

TEST_F(RecoveryFlowTest, AnUnreadableStageRecordIsReportedAndStays) {
    write_file(staging / (kId + ".stage.json"), "{\"id\": 7");
    write_file(staging / (kId + ".stage.png"), "p");
    start_and_recover();

    // Parsing the same broken text gives the expected message, so the test does not depend on the
    // parser's wording.
    auto parsed = parse_meta_json("{\"id\": 7");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(status(), fmt::format("Error: recovery: stage {}: {}", kId, parsed.error().text()));
    EXPECT_EQ(list_names(staging), stage_names(kId));
    EXPECT_TRUE(list_names(save).empty());
}

// Two errors arise in one run: the scan cannot read kId, and the footer of kId2 fails. The status
// line has room for one, and the capture's failure wins.
TEST_F(RecoveryFlowTest, ACaptureFailureReplacesTheScanError) {
    write_file(staging / (kId + ".stage.json"), "not json");
    write_file(staging / (kId + ".stage.png"), "p");
    stage(kId2);
    page.set_default(RendererAnswer::Fail);
    start_and_recover();
    EXPECT_EQ(status(), "Error: recovery: Footer not drawn: canvas lost");
}

TEST_F(RecoveryFlowTest, AMissingSaveFolderFailsEveryCaptureAndKeepsTheStagePairs) {
    fs::remove(save);
    stage(kId);
    start_and_recover();
    // Only the start of the message is checked, as the rest depends on the path and the system's
    // error text.
    EXPECT_THAT(status(), ::testing::StartsWith("Error: recovery: Files not written: "));
    EXPECT_EQ(list_names(staging), stage_names(kId));
    EXPECT_FALSE(fs::exists(save));
}

TEST_F(RecoveryFlowTest, NoDataFolderIsReportedAndStillClearsThePendingFlag) {
    // Replaces the folder given in SetUp with an error. The start-up must still succeed and queue
    // the recovery, and start_and_recover checks that the flag is cleared on this early way out.
    desktop.shell.set_data_dir(std::unexpected(ShellError{"no home folder"}));
    start_and_recover();
    EXPECT_EQ(status(), "Error: recovery: no home folder");
}

// Spells out the steps of start_and_recover because posting must begin to fail after the start-up
// and before the worker runs.
TEST_F(RecoveryFlowTest, AReportThatCannotBePostedIsDropped) {
    stage(kId);
    desktop.start(fakes::FakeApp::no_updater());
    desktop.shell.set_posts_fail(true);
    ASSERT_TRUE(desktop.workers.run_next());
    EXPECT_FALSE(desktop.app.state<State>().recovery_pending.load());
    desktop.shell.set_posts_fail(false);
    // Zero means that nothing was queued for later, even with posting working again. The status
    // therefore stays "Ready" although the capture was saved.
    EXPECT_EQ(desktop.shell.drain(), 0u);
    EXPECT_EQ(status(), "Ready");
    EXPECT_EQ(list_names(save), pair_names(kId));
}

TEST_F(RecoveryFlowTest, ASecondRunFindsNothingLeft) {
    stage(kId);
    start_and_recover();
    // Kept to show that the second start does not rewrite the record.
    const std::string record = read_file(save / (kId + ".json"));

    NextStart later{desktop};
    ASSERT_NO_FATAL_FAILURE(start_again(later));
    EXPECT_TRUE(later.page.visits().empty());
    EXPECT_EQ(read_file(save / (kId + ".json")), record);
    EXPECT_EQ(status_of(later.app), "Ready");
}

// A final PNG without its JSON might be a user's file, so it is neither overwritten nor deleted,
// and no footer is drawn. Unlike kId2 in the clean-up test, it has no temporary JSON beside it.
TEST_F(RecoveryFlowTest, AFinalImageWithoutItsRecordIsReportedAtOneStartOnly) {
    stage(kId);
    write_file(save / (kId + ".png"), "left by a write whose clean-up failed");
    start_and_recover();
    EXPECT_EQ(status(), "Error: recovery: stage " + kId + ": " + (save / (kId + ".png")).string() +
                            " already exists without its record; the capture stays staged until that file "
                            "is moved away");
    EXPECT_TRUE(page.visits().empty());

    // The next start says nothing of it; the user's file and the stage pair stay as they are.
    NextStart later{desktop};
    ASSERT_NO_FATAL_FAILURE(start_again(later));
    EXPECT_EQ(status_of(later.app), "Ready");
    EXPECT_TRUE(later.page.visits().empty());
    EXPECT_EQ(read_file(save / (kId + ".png")), "left by a write whose clean-up failed");
    EXPECT_EQ(list_names(save), Names{kId + ".png"});
    // The additional ".stage.reported" file appears beside the stage pair once the problem has
    // been shown, and the second start stays quiet about it.
    EXPECT_EQ(list_names(staging), (Names{kId + ".stage.json", kId + ".stage.png", kId + ".stage.reported"}));
}

// The staging folder's entries in the order a scan meets them, not sorted.
Names listing_order(const fs::path& folder) {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(RecoveryFlowTest, AWaitingCaptureListedAfterAnUnreadableRecordIsReportedOnceThatRecordIsGone) {
    // Two stage pairs; the one the scan meets first gets a record that cannot be parsed (rewriting
    // a file keeps its place in the listing), the other's final image name is taken.
    stage(kId);
    stage(kId2);
    const Names order = listing_order(staging);
    const auto first_record = std::find_if(
        order.begin(), order.end(), [](const std::string& name) { return name.ends_with(".stage.json"); });
    ASSERT_NE(first_record, order.end());
    const std::string unreadable = first_record->substr(0, 36);
    const std::string waiting = unreadable == kId ? kId2 : kId;
    write_file(staging / (unreadable + ".stage.json"), "not json");
    ASSERT_EQ(listing_order(staging), order);
    write_file(save / (waiting + ".png"), "left by a write whose clean-up failed");
    const fs::path mark = staging / (waiting + ".stage.reported");
    auto parsed = parse_meta_json("not json");
    ASSERT_FALSE(parsed);
    const std::string unreadable_status =
        fmt::format("Error: recovery: stage {}: {}", unreadable, parsed.error().text());

    // While the unreadable record is there its error is the scan's first and takes the line; the
    // waiting capture has not been shown, so nothing marks it as said.
    start_and_recover();
    EXPECT_EQ(status(), unreadable_status);
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_EQ(status_at_next_start(), unreadable_status);
    EXPECT_FALSE(fs::exists(mark));

    // The user deletes it: the next start shows the waiting capture, and only the start after that
    // is quiet about it.
    fs::remove(staging / (unreadable + ".stage.json"));
    fs::remove(staging / (unreadable + ".stage.png"));
    EXPECT_EQ(status_at_next_start(), waiting_status(waiting));
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_EQ(status_at_next_start(), "Ready");
    EXPECT_EQ(read_file(save / (waiting + ".png")), "left by a write whose clean-up failed");

    // Once the image is moved away the capture is finished, and its mark goes with its stage pair.
    fs::rename(save / (waiting + ".png"), root / "moved.png");
    EXPECT_EQ(status_at_next_start(), "Recovered 1 unfinished capture(s)");
    EXPECT_TRUE(testing::check_evidence_pair(save, waiting));
    EXPECT_TRUE(list_names(staging).empty());
}

TEST_F(RecoveryFlowTest, AWaitingCaptureWhoseLineAFooterFailureTookIsReportedAtTheNextStart) {
    stage(kId);
    write_file(save / (kId + ".png"), "left by a write whose clean-up failed");
    stage(kId2);
    page.set_default(RendererAnswer::Fail);
    start_and_recover();
    EXPECT_EQ(status(), "Error: recovery: Footer not drawn: canvas lost");
    EXPECT_FALSE(fs::exists(staging / (kId + ".stage.reported")));

    // The other capture is finished now; the count is not reported beside an error.
    EXPECT_EQ(status_at_next_start(), waiting_status(kId));
    EXPECT_TRUE(testing::check_evidence_pair(save, kId2));
    EXPECT_EQ(status_at_next_start(), "Ready");
    EXPECT_EQ(list_names(staging), (Names{kId + ".stage.json", kId + ".stage.png", kId + ".stage.reported"}));
}

TEST_F(RecoveryFlowTest, AWaitingCaptureWhoseReportWasDroppedIsReportedAtTheNextStart) {
    stage(kId);
    write_file(save / (kId + ".png"), "left by a write whose clean-up failed");
    desktop.start(fakes::FakeApp::no_updater());
    desktop.shell.set_posts_fail(true);
    ASSERT_TRUE(desktop.workers.run_next());
    desktop.shell.set_posts_fail(false);
    EXPECT_EQ(desktop.shell.drain(), 0u);
    EXPECT_EQ(status(), "Ready");

    EXPECT_EQ(status_at_next_start(), waiting_status(kId));
    EXPECT_EQ(status_at_next_start(), "Ready");
}

TEST_F(RecoveryFlowTest, TwoWaitingCapturesAreEachReportedAtAStartOfTheirOwn) {
    for (const std::string& id : {kId, kId2}) {
        stage(id);
        write_file(save / (id + ".png"), "left by a write whose clean-up failed");
    }
    start_and_recover();
    const std::string first = status();
    const std::string second = status_at_next_start();
    EXPECT_THAT((Names{first, second}),
                ::testing::UnorderedElementsAre(waiting_status(kId), waiting_status(kId2)));
    EXPECT_EQ(status_at_next_start(), "Ready");
}

TEST_F(RecoveryFlowTest, ASilentRendererFailsTheCaptureWhichTheNextStartFinishes) {
    stage(kId);
    page.set_default(RendererAnswer::Silent);
    desktop.start(fakes::FakeApp::no_updater());
    // The recovery's body with a short wait for the page, on the test's thread.
    recover_after_restart(desktop.app, 5ms);
    desktop.shell.drain();
    EXPECT_EQ(status(), "Error: recovery: Footer renderer did not answer");
    EXPECT_FALSE(desktop.shell.window("renderer-0"));
    // After the timeout both the window and the job slot must be free again, otherwise a later
    // capture could not use the renderer.
    EXPECT_FALSE(desktop.app.state<State>().footer_job.lock()->has_value());
    EXPECT_EQ(list_names(staging), stage_names(kId));
    EXPECT_TRUE(list_names(save).empty());

    NextStart later{desktop};
    ASSERT_NO_FATAL_FAILURE(start_again(later));
    EXPECT_EQ(status_of(later.app), "Recovered 1 unfinished capture(s)");
    EXPECT_TRUE(testing::check_evidence_pair(save, kId));
    EXPECT_TRUE(list_names(staging).empty());
}

TEST_F(RecoveryFlowTest, WhilePendingNothingIsRefused) {
    stage(kId);
    // Starts the program but leaves the recovery worker in the queue, so the flag stays set
    // through the whole test. The last check confirms that nothing cleared it on the way.
    desktop.start(fakes::FakeApp::no_updater());
    ASSERT_TRUE(desktop.app.state<State>().recovery_pending.load());
    // A capture and the settings window work while the recovery has not run yet.
    desktop.shortcuts.press(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
    desktop.shell.drain();
    EXPECT_EQ(desktop.app.state<State>().capture.lock()->phase, CapturePhase::Capturing);
    desktop.tray.click("settings");
    desktop.shell.drain();
    EXPECT_TRUE(desktop.shell.window("settings"));
    auto reply = desktop.shell.invoke("settings", "get_settings");
    ASSERT_TRUE(reply);
    // A reply can hold other kinds of value, so this checks that the settings came back as JSON.
    EXPECT_TRUE(std::holds_alternative<IpcJsonReply>(*reply));
    EXPECT_TRUE(desktop.app.state<State>().recovery_pending.load());
}

// Runs the recovery and a live capture on two threads and uses a held page to fix their order: the
// recovery occupies the renderer, the live capture is staged and waits, then the answer lets both
// finish.
TEST_F(RecoveryFlowTest, ARecoveryAndALiveCaptureTakeTurnsOnTheRenderer) {
    stage(kId);
    // The screen and the shell must describe the same monitor, so both get id 3 and the same
    // bounds, with the cursor inside them.
    desktop.screen.add_monitor(3, Bounds{0, 0, 320, 180});
    desktop.shell.set_monitors({ShellMonitor{3, Bounds{0, 0, 320, 180}, 1.0}});
    desktop.shell.set_cursor(PhysicalPosition{5, 5});
    page.then(RendererAnswer::Hold);
    desktop.start(fakes::FakeApp::no_updater());

    // The recovery draws first and holds the renderer while its page has not answered.
    std::thread recovery([&] { desktop.workers.run_next(); });
    ASSERT_EQ(page.wait_for_held(), "renderer-0");

    desktop.shortcuts.press(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
    desktop.shell.drain();
    std::thread job([&] { desktop.workers.run_next(); });
    // The live capture is staged and then waits for its turn: no second renderer meanwhile.
    for (int i = 0; i < 2000 && list_names(staging).size() < 4; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(list_names(staging).size(), 4u);
    // Gives a second renderer time to open if the live capture did not wait, so that the count of
    // one below means something.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(page.visits().size(), 1u);

    // Ends the recovery's turn. The live capture then gets its own page, which draws without being
    // scripted.
    page.answer_held("renderer-0");
    recovery.join();
    job.join();
    desktop.shell.drain();

    const std::vector<fakes::RendererVisit> visits = page.visits();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].window.label, "renderer-1");
    // Each page saw only its own capture.
    const auto captured_by = [](const fakes::RendererVisit& visit) {
        const auto* json = visit.opts ? std::get_if<IpcJsonReply>(&*visit.opts) : nullptr;
        return json != nullptr ? nlohmann::json::parse(json->json)["capturedBy"].get<std::string>()
                               : "<none>";
    };
    EXPECT_EQ(captured_by(visits[0]), "Ada\nLovelace");
    EXPECT_EQ(captured_by(visits[1]), "Today's user");

    const Names saved = list_names(save);
    ASSERT_EQ(saved.size(), 4u);
    // The sorted list keeps the two files of a capture side by side, so with four names i is 0 and
    // then 2, each time at the JSON.
    for (std::size_t i = 0; i < saved.size(); i += 2) {
        const std::string id = saved[i].substr(0, 36);
        EXPECT_TRUE(testing::check_evidence_pair(save, id));
        const auto record = testing::read_record_json(save / (id + ".json"));
        // Compares two truth values: the record of kId must have the restart reason, and the live
        // one must not.
        EXPECT_EQ(record["url_reason"] == k_recovered_after_restart, id == kId) << id;
    }
    EXPECT_TRUE(list_names(staging).empty());
    EXPECT_FALSE(desktop.app.state<State>().recovery_pending.load());
    // The one write is from the live capture; the recovered one leaves the clipboard alone.
    EXPECT_EQ(desktop.clipboard.writes, 1);
    // The two reports arrive in the order their threads end; both write the status line.
    EXPECT_THAT(status(), ::testing::AnyOf(::testing::EndsWith(".png, copied to the clipboard"),
                                           ::testing::Eq("Recovered 1 unfinished capture(s)")));
}

TEST_F(RecoveryFlowTest, ALateScanLeavesTheStagePairOfALiveCaptureAlone) {
    desktop.screen.add_monitor(3, Bounds{0, 0, 320, 180});
    desktop.shell.set_monitors({ShellMonitor{3, Bounds{0, 0, 320, 180}, 1.0}});
    desktop.shell.set_cursor(PhysicalPosition{5, 5});
    page.then(RendererAnswer::Hold);
    // Staging is empty here, so this first recovery opens no page and the scripted Hold is left
    // for the live capture.
    start_and_recover();

    // A live capture is staged and waits for its footer.
    desktop.shortcuts.press(Shortcut{Modifier::Alt | Modifier::Shift, KeyCode::Digit3});
    desktop.shell.drain();
    std::thread job([&] { desktop.workers.run_next(); });
    ASSERT_EQ(page.wait_for_held(), "renderer-0");
    ASSERT_EQ(list_names(staging).size(), 2u);

    // A recovery whose scan only now reaches the staging folder (a slow save folder before it):
    // the stage pair it finds belongs to this run, not to an earlier one.
    std::atomic<bool> recovered{false};
    // Runs the recovery a second time in the same program while the live capture is still staged.
    // On a thread of its own, a wait for the busy renderer shows up as a failed check.
    std::thread recovery([&] {
        recover_after_restart(desktop.app, 2s);
        recovered = true;
    });
    for (int i = 0; i < 2000 && !recovered; ++i) std::this_thread::sleep_for(1ms);
    // Must hold while the page is still unanswered: the recovery has to skip the live pair and
    // return without needing the renderer.
    EXPECT_TRUE(recovered.load()) << "the recovery waits for the live capture's renderer";

    page.answer_held("renderer-0");
    job.join();
    recovery.join();
    desktop.shell.drain();

    // One visit and one saved pair show that the capture was finished once, by its own job. The
    // reason checked below confirms that the recovery did not write the record.
    EXPECT_EQ(page.visits().size(), 1u);
    const Names saved = list_names(save);
    ASSERT_EQ(saved.size(), 2u);
    const std::string id = saved[0].substr(0, 36);
    EXPECT_TRUE(testing::check_evidence_pair(save, id));
    EXPECT_NE(testing::read_record_json(save / (id + ".json"))["url_reason"], k_recovered_after_restart);
    EXPECT_TRUE(list_names(staging).empty());
    EXPECT_THAT(status(), ::testing::EndsWith(".png, copied to the clipboard"));
}

}  // namespace
}  // namespace tavelmorn
