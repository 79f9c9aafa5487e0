/*
 * Checks how captures left in a staging folder by an interrupted run are found again at the next
 * start, using real files in temporary folders. The scan first clears temporary files, then goes
 * through the stage pairs (a JSON record and a PNG with the same id) and compares them with the
 * save folder, where a final JSON record means the capture is saved. A pair is then returned,
 * removed, or left in place with an error, and the first error is the one kept. A pair blocked by
 * a stray final image is reported until the caller marks its text as shown. Captures marked live
 * in this process are passed over.
 */
#include "capture/recovery_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "fakes/faulty_file_ops.h"
#include "fakes/sample_stage.h"
#include "platform/linux/posix_file_ops.h"
#include "record/capture_files.h"
#include "record/live_capture.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using fakes::sample_stage_meta;
using fakes::solid_png;
using fakes::write_stage_pair;
using testing::list_names;
using testing::TempDir;
using testing::write_file;
using Names = std::vector<std::string>;

// The first digit of the third group is the UUID version. It is 7 here and 4 in kV4, which has the
// same digits otherwise, so a test that tells the two apart depends on the version alone.
const std::string kV7 = "0190f3c4-1a2b-7c3d-8e4f-123456789abc";
// Its last group starts with 0, so its names come before those of kV7 in the sorted lists the
// tests expect.
const std::string kV7b = "0190f3c4-1a2b-7c3d-8e4f-00000000000b";
const std::string kV7Upper = "0190F3C4-1A2B-7C3D-8E4F-ABCDEF012345";
const std::string kV4 = "0190f3c4-1a2b-4c3d-8e4f-123456789abc";

// The name must be a whole version 7 id followed directly by the suffix. An extra x after the id,
// a missing first digit, an underscore for a hyphen or the non-hex letter g each make it some
// other file, which a scan must not take for a capture.
TEST(RecoveryNames, StageRecordNames) {
    struct Case {
        std::string name;
        bool stage_record;
    };
    const Case cases[] = {
        {kV7 + ".stage.json", true},
        {kV7Upper + ".stage.json", true},
        {kV4 + ".stage.json", false},
        {kV7 + ".stage.png", false},
        {kV7 + ".json", false},
        {kV7 + "x.stage.json", false},
        {kV7.substr(1) + ".stage.json", false},
        {"0190f3c4_1a2b-7c3d-8e4f-123456789abc.stage.json", false},
        {"0190f3c4-1a2b-7c3d-8e4f-123456789abg.stage.json", false},
        {kV7 + ".stage.json.tavelmorn-part", false},
        {"notes.stage.json", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_stage_record_name(c.name), c.stage_record) << c.name;
}

// The id must open the name and the temporary suffix must close it, while what stands between them
// is free, even nothing or a byte that is not UTF-8. The JSON kind also needs .json right before
// the suffix. It matters because a JSON part is what tells that a PNG beside it was left
// unfinished.
TEST(RecoveryNames, TemporaryFileNames) {
    struct Case {
        std::string name;
        bool part;
        bool json_part;
    };
    const Case cases[] = {
        {kV7 + ".png.tavelmorn-part", true, false},
        {kV7 + ".json.tavelmorn-part", true, true},
        {kV7 + ".stage.json.tavelmorn-part", true, true},
        {kV7 + ".highlight-2.json.tavelmorn-part", true, true},
        {kV7Upper + ".png.tavelmorn-part", true, false},
        {kV7 + "\xff.json.tavelmorn-part", true, true},
        {kV7 + ".tavelmorn-part", true, false},
        {kV4 + ".png.tavelmorn-part", false, false},
        {kV4 + ".json.tavelmorn-part", false, false},
        {"notes.png.tavelmorn-part", false, false},
        {kV7 + ".png", false, false},
        {kV7 + ".png.tavelmorn-par", false, false},
        {"\xff" + kV7 + ".png.tavelmorn-part", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_part_file_name(c.name), c.part) << c.name;
        EXPECT_EQ(is_json_part_file_name(c.name), c.json_part) << c.name;
    }
}

// The ids a to d are the states a write can be interrupted in. A JSON part with a PNG but no final
// JSON (a, c) means the pair was never finished, so the PNG goes too. Where the final JSON name is
// taken (b, d), the PNG belongs to it and just the part goes.
TEST(CleanPartFiles, DeletesOnlyTemporaryFilesOfCapturesAndOrphanedPngs) {
    TempDir dir;
    const std::string a = "0190f3c4-1a2b-7c3d-8e4f-00000000000a";
    const std::string b = kV7b;
    const std::string c = "0190f3c4-1a2b-7c3d-8e4f-00000000000c";
    const std::string d = "0190f3c4-1a2b-7c3d-8e4f-00000000000d";
    for (const std::string& name : {
             kV7 + ".png.tavelmorn-part",              // deleted
             kV4 + ".png.tavelmorn-part",              // other id: kept
             std::string("notes.png.tavelmorn-part"),  // other program: kept
             a + ".json.tavelmorn-part",
             a + ".png",  // interrupted between the renames: both go
             b + ".json.tavelmorn-part",
             b + ".png",
             b + ".json",  // completed pair: only the part goes
             c + ".stage.json.tavelmorn-part",
             c + ".stage.png",                 // orphaned stage PNG: both go
             kV7 + "\xff.png.tavelmorn-part",  // not UTF-8 after the id: deleted by its raw name
             std::string("holiday.png"),
             std::string("notes.json"),
         }) {
        write_file(dir / name, "x");
    }
    // A dangling link under the final JSON name still means the name is taken.
    write_file(dir / (d + ".json.tavelmorn-part"), "x");
    write_file(dir / (d + ".png"), "x");
    // The target does not exist, so a check that follows links would find the name free and delete
    // the PNG of d. The name itself has to be looked up, unlike in the scan for saved captures,
    // which follows links.
    std::filesystem::create_symlink(dir / "nowhere", dir / (d + ".json"));

    ASSERT_TRUE(clean_part_files(dir.path(), linux_backend::posix_file_ops()));
    // Of the ids a and c nothing is left; b and d keep two names each, the link of d among them.
    EXPECT_EQ(list_names(dir.path()),
              (Names{kV4 + ".png.tavelmorn-part", b + ".json", b + ".png", d + ".json", d + ".png",
                     "holiday.png", "notes.json", "notes.png.tavelmorn-part"}));
}

// One entry that cannot be deleted must not keep the others from being cleaned, whichever the
// listing gives first. The unfinished pair of kV7b is therefore gone although the result is an
// error.
TEST(CleanPartFiles, GoesOnAfterAnErrorAndReturnsTheFirst) {
    TempDir dir;
    // A folder under a temporary name cannot be deleted as a file.
    std::filesystem::create_directory(dir / (kV7 + ".png.tavelmorn-part"));
    write_file(dir / (kV7b + ".json.tavelmorn-part"), "x");
    write_file(dir / (kV7b + ".png"), "x");

    auto cleaned = clean_part_files(dir.path(), linux_backend::posix_file_ops());
    ASSERT_FALSE(cleaned);
    // Linux answers an unlink of a folder with EISDIR, and the message is the system's text with
    // nothing added.
    EXPECT_EQ(cleaned.error().message, os_error_text(EISDIR));
    EXPECT_EQ(list_names(dir.path()), (Names{kV7 + ".png.tavelmorn-part"}));
}

// Here a missing folder is an error; scan_staging, in contrast, takes a missing save or staging
// folder as nothing to do.
TEST(CleanPartFiles, AFolderThatCannotBeListedIsReturnedAtOnce) {
    TempDir dir;
    auto cleaned = clean_part_files(dir / "missing", linux_backend::posix_file_ops());
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(cleaned.error().message, os_error_text(ENOENT));
}

class ScanStagingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(staging);
        std::filesystem::create_directory(save);
    }

    // Writes a complete stage pair and returns its record, so that a test can compare the two. A
    // different shade gives each capture a different image, which shows up a record paired with
    // the wrong PNG.
    Meta stage(const std::string& id, std::uint8_t shade = 40) {
        Meta meta = sample_stage_meta(id);
        write_stage_pair(staging, meta, solid_png(8, 4, shade));
        return meta;
    }

    // Must stay above the two paths: members are initialised in the order of declaration, and both
    // paths are built from it.
    TempDir root;
    std::filesystem::path staging = root / "staging";
    std::filesystem::path save = root / "save";
};

TEST_F(ScanStagingTest, ReadsEveryUnsavedStagePairWhole) {
    const Meta first = stage(kV7, 10);
    const Meta second = stage(kV7b, 20);

    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    ASSERT_EQ(scan.captures.size(), 2u);
    for (const StagedCapture& staged : scan.captures) {
        // The listing order of a folder is not fixed, so each capture is recognised by its id and
        // not by its place.
        const bool is_first = staged.meta.id == kV7;
        EXPECT_EQ(staged.meta, is_first ? first : second);
        EXPECT_EQ(staged.png, solid_png(8, 4, is_first ? 10 : 20));
    }
    // Reading touches nothing: the stage pairs stay until their evidence pairs are written.
    EXPECT_EQ(list_names(staging).size(), 4u);
}

TEST_F(ScanStagingTest, MissingOrNonFolderStagingGivesNothing) {
    // Covers a path that does not exist and one that is a regular file; neither counts as an
    // error.
    for (const std::filesystem::path& path : {root / "missing", root / "file"}) {
        write_file(root / "file", "x");
        StagingScan scan = scan_staging(path, save, linux_backend::posix_file_ops());
        EXPECT_TRUE(scan.captures.empty());
        EXPECT_FALSE(scan.error);
    }
}

// Temporary files in the save folder come from interrupted final writes, so their clean-up must
// not hang on there being anything staged.
TEST_F(ScanStagingTest, TheSaveFolderIsCleanedEvenWithoutStaging) {
    write_file(save / (kV7 + ".png.tavelmorn-part"), "x");
    StagingScan scan = scan_staging(root / "missing", save, linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    EXPECT_TRUE(list_names(save).empty());
}

// With no save folder there can be no final record, so the stage pair counts as unsaved and is
// read.
TEST_F(ScanStagingTest, AMissingSaveFolderIsNotAnError) {
    stage(kV7);
    StagingScan scan = scan_staging(staging, root / "missing", linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    EXPECT_EQ(scan.captures.size(), 1u);
}

// Existence of the final JSON name is the whole test for a saved capture: its content is not
// checked, and a folder or a link to an existing file counts as well. The stage pair is then a
// leftover and is deleted.
TEST_F(ScanStagingTest, AStagePairWhoseEvidenceJsonExistsIsRemovedWithoutReading) {
    const std::string folder_id = "0190f3c4-1a2b-7c3d-8e4f-00000000000f";
    const std::string link_id = "0190f3c4-1a2b-7c3d-8e4f-0000000000aa";
    const std::string dangling_id = "0190f3c4-1a2b-7c3d-8e4f-0000000000dd";
    stage(kV7);
    stage(folder_id);
    stage(link_id);
    stage(dangling_id);
    write_file(save / (kV7 + ".json"), "{}");
    std::filesystem::create_directory(save / (folder_id + ".json"));
    std::filesystem::create_symlink(save / (kV7 + ".json"), save / (link_id + ".json"));
    // Links are followed: a dangling one names no saved capture.
    std::filesystem::create_symlink(save / "nowhere", save / (dangling_id + ".json"));

    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    ASSERT_EQ(scan.captures.size(), 1u);
    EXPECT_EQ(scan.captures[0].meta.id, dangling_id);
    EXPECT_EQ(list_names(staging), (Names{dangling_id + ".stage.json", dangling_id + ".stage.png"}));
}

// A pair that cannot be read is never deleted, since it may still hold the capture. The scan
// returns its error with the stage id in front, so the user can find the files.
TEST_F(ScanStagingTest, UnreadableStagePairsStayAndTheFirstErrorIsKept) {
    write_file(staging / (kV7 + ".stage.json"), "{\"id\": ");
    write_file(staging / (kV7 + ".stage.png"), "png");

    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_TRUE(scan.captures.empty());
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->kind, IoErrorKind::InvalidData);
    // The expected text comes from parsing the same broken bytes, so the test holds if the
    // parser's wording changes.
    auto parsed = parse_meta_json("{\"id\": ");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(scan.error->message, "stage " + kV7 + ": " + parsed.error().text());
    EXPECT_EQ(list_names(staging), (Names{kV7 + ".stage.json", kV7 + ".stage.png"}));

    // An earlier error (the save folder's clean-up) stays the first.
    std::filesystem::create_directory(save / (kV7b + ".png.tavelmorn-part"));
    scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->message, os_error_text(EISDIR));
}

// One broken pair must not stop the scan: the other capture is returned along with the error, and
// the record without its image stays on disk.
TEST_F(ScanStagingTest, AStageRecordWithoutItsPngIsAnErrorAndOthersAreStillRead) {
    stage(kV7b);
    write_stage_pair(staging, sample_stage_meta(kV7), solid_png(2, 2, 0));
    std::filesystem::remove(staging / (kV7 + ".stage.png"));

    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    ASSERT_EQ(scan.captures.size(), 1u);
    EXPECT_EQ(scan.captures[0].meta.id, kV7b);
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->kind, IoErrorKind::NotFound);
    EXPECT_EQ(scan.error->message, "stage " + kV7 + ": " + os_error_text(ENOENT));
    EXPECT_TRUE(std::filesystem::exists(staging / (kV7 + ".stage.json")));
}

TEST_F(ScanStagingTest, AStageFileThatIsNotARegularFileIsThatStagesErrorAndThePairStays) {
    stage(kV7b);
    write_stage_pair(staging, sample_stage_meta(kV7), solid_png(2, 2, 0));
    std::filesystem::remove(staging / (kV7 + ".stage.json"));
    // Reading /dev/zero never reaches an end, so the file type has to be checked before the first
    // read, or the scan would hang here.
    std::filesystem::create_symlink("/dev/zero", staging / (kV7 + ".stage.json"));

    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    ASSERT_EQ(scan.captures.size(), 1u);
    EXPECT_EQ(scan.captures[0].meta.id, kV7b);
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->kind, IoErrorKind::InvalidData);
    EXPECT_EQ(scan.error->message, "stage " + kV7 + ": " + display_path(staging / (kV7 + ".stage.json")) +
                                       " is not a regular file");
    // is_symlink looks at the link itself; exists would follow it and answer for the device.
    EXPECT_TRUE(std::filesystem::is_symlink(staging / (kV7 + ".stage.json")));
    EXPECT_TRUE(std::filesystem::exists(staging / (kV7 + ".stage.png")));
}

TEST_F(ScanStagingTest, AStageRecordLongerThanTheBoundIsRefusedUnread) {
    stage(kV7);
    // Growing the file fills it with zero bytes. One byte above the bound is the smallest size
    // that is refused, and the error speaks of the length, not of bad JSON.
    std::filesystem::resize_file(staging / (kV7 + ".stage.json"), k_stage_record_max_bytes + 1);
    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_TRUE(scan.captures.empty());
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->kind, IoErrorKind::InvalidData);
    EXPECT_EQ(scan.error->message, "stage " + kV7 + ": " + display_path(staging / (kV7 + ".stage.json")) +
                                       " is longer than " + std::to_string(k_stage_record_max_bytes) +
                                       " bytes");
    EXPECT_EQ(list_names(staging).size(), 2u);
}

// A PNG without its record is deleted just when the save folder holds the final JSON for the same
// id. For kV7 it does, for kV7b it does not, so that image stays, and neither case is an error.
TEST_F(ScanStagingTest, ALoneStageImageGoesOnlyWhenItsCaptureIsSaved) {
    // A kill between the two deletions of a saved capture leaves the image alone.
    stage(kV7);
    std::filesystem::remove(staging / (kV7 + ".stage.json"));
    write_file(save / (kV7 + ".json"), "{}");
    // Without its capture in the save folder the image may be all that is left of it.
    stage(kV7b);
    std::filesystem::remove(staging / (kV7b + ".stage.json"));

    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    EXPECT_TRUE(scan.captures.empty());
    EXPECT_EQ(list_names(staging), (Names{kV7b + ".stage.png"}));
}

// The expected text for a capture that waits because its final PNG name is taken while the final
// JSON is missing. Writing the pair then would overwrite an image whose origin is unknown.
std::string waiting_message(const std::filesystem::path& save, const std::string& id) {
    return "stage " + id + ": " + display_path(save / (id + ".png")) +
           " already exists without its record; the capture stays staged until that file is moved away";
}

// Follows one blocked capture through its states: reported at each start, silent once marked, read
// again when the image is gone, and reported anew when another image blocks it. The stage pair
// survives all of them.
TEST_F(ScanStagingTest, AFinalImageWithoutItsRecordIsReportedUntilShownAndTheStagePairWaits) {
    stage(kV7);
    write_file(save / (kV7 + ".png"), "the image of a write whose clean-up failed");
    const std::filesystem::path mark = staging / (kV7 + ".stage.reported");

    // The scan itself leaves no mark: whether its text is shown is decided after it.
    for (int start = 0; start < 2; ++start) {
        StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
        EXPECT_TRUE(scan.captures.empty());
        ASSERT_TRUE(scan.error);
        EXPECT_EQ(scan.error->kind, IoErrorKind::AlreadyExists);
        EXPECT_EQ(scan.error->message, waiting_message(save, kV7));
        EXPECT_EQ(scan.mark_when_shown, mark);
        EXPECT_EQ(list_names(staging), (Names{kV7 + ".stage.json", kV7 + ".stage.png"}));
    }
    // Once shown, nothing of the user's is touched and the next start says nothing more.
    mark_stage_reported(mark, linux_backend::posix_file_ops());
    StagingScan marked = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(marked.error);
    EXPECT_FALSE(marked.mark_when_shown);
    // The mark silences the error but does not lift the block: the capture is still held back.
    EXPECT_TRUE(marked.captures.empty());
    EXPECT_EQ(testing::read_file(save / (kV7 + ".png")), "the image of a write whose clean-up failed");
    EXPECT_EQ(list_names(staging), (Names{kV7 + ".stage.json", kV7 + ".stage.png", kV7 + ".stage.reported"}));

    // Once the image is moved away the capture is read again, and its mark goes: should the pair
    // wait again (its footer failed, a later write left an image), that is said anew.
    std::filesystem::rename(save / (kV7 + ".png"), root / "moved.png");
    StagingScan moved = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(moved.error);
    ASSERT_EQ(moved.captures.size(), 1u);
    // The scan has removed the mark by itself; left behind, it would hide the next report below.
    EXPECT_EQ(list_names(staging), (Names{kV7 + ".stage.json", kV7 + ".stage.png"}));
    write_file(save / (kV7 + ".png"), "left again");
    StagingScan again = scan_staging(staging, save, linux_backend::posix_file_ops());
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->message, waiting_message(save, kV7));
    EXPECT_EQ(again.mark_when_shown, mark);
}

// The stage records of the folder in the order a scan meets them.
std::vector<std::string> record_ids_in_listing_order(const std::filesystem::path& staging) {
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(staging)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".stage.json")) ids.push_back(name.substr(0, 36));
    }
    return ids;
}

// The mark path may be returned only with the error it belongs to. Marking a wait whose text lost
// to an earlier error would silence it before the user ever saw it.
TEST_F(ScanStagingTest, AWaitingPairIsToBeMarkedOnlyWhenItsTextIsTheFirstError) {
    // Two stage pairs; what becomes of each is set by the order the scan meets them in (rewriting
    // a file keeps its place in the listing). Only a wait whose text is the first error can reach
    // the status line, so only that one is to be marked once shown.
    enum class Role : std::uint8_t { Readable, Waits, Unreadable };
    struct Case {
        const char* what;
        Role first;
        Role second;
        bool clean_up_fails;
        // An index into the ids in listing order, not a fixed capture. With a readable pair first
        // and a wait second, the wait is the first error and the value is 1; with an unreadable
        // record first, that error wins and the value is -1.
        int marked;  // which pair's mark, -1 for none
    };
    const Case cases[] = {
        {"a wait after a readable pair", Role::Readable, Role::Waits, false, 1},
        {"a wait after the save folder's clean-up failed", Role::Waits, Role::Readable, true, -1},
        {"a wait after an unreadable record", Role::Unreadable, Role::Waits, false, -1},
        {"a wait before an unreadable record", Role::Waits, Role::Unreadable, false, 0},
        {"two waits", Role::Waits, Role::Waits, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are made anew, so that no image, mark or blocked part file of one case
        // changes the next.
        std::filesystem::remove_all(staging);
        std::filesystem::remove_all(save);
        std::filesystem::create_directory(staging);
        std::filesystem::create_directory(save);
        stage(kV7);
        stage(kV7b);
        const std::vector<std::string> ids = record_ids_in_listing_order(staging);
        ASSERT_EQ(ids.size(), 2u);
        const Role roles[] = {c.first, c.second};
        for (std::size_t i = 0; i < 2; ++i) {
            // A final PNG without a final JSON is what makes a pair wait.
            if (roles[i] == Role::Waits) write_file(save / (ids[i] + ".png"), "left");
            if (roles[i] == Role::Unreadable) write_file(staging / (ids[i] + ".stage.json"), "not json");
        }
        // The roles were given out by position, so a changed order would put them on the wrong
        // pairs and the case would prove nothing.
        ASSERT_EQ(record_ids_in_listing_order(staging), ids);
        // A folder under a temporary name cannot be deleted as a file.
        if (c.clean_up_fails) std::filesystem::create_directory(save / (kV7Upper + ".png.tavelmorn-part"));

        StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
        ASSERT_TRUE(scan.error);
        // An error is still present, but it belongs to the clean-up or to the unreadable record,
        // so there is no mark path to compare.
        if (c.marked < 0) {
            EXPECT_FALSE(scan.mark_when_shown) << scan.error->message;
            continue;
        }
        const std::string& id = ids[static_cast<std::size_t>(c.marked)];
        EXPECT_EQ(scan.error->message, waiting_message(save, id));
        EXPECT_EQ(scan.mark_when_shown, staging / (id + ".stage.reported"));
        // The scan leaves the mark to the report.
        EXPECT_FALSE(std::filesystem::exists(staging / (id + ".stage.reported")));
    }
}

// The fault wrapper passes calls on to the real file operations but makes a read fail with EIO.
// The error gets the stage id in front, as the bare system text would not tell which capture it
// is, and the pair stays for another try.
TEST_F(ScanStagingTest, AReadFailureNamesTheStage) {
    stage(kV7);
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(FileOp::Read, 1, EIO);
    StagingScan scan = scan_staging(staging, save, ops);
    EXPECT_TRUE(scan.captures.empty());
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->message, "stage " + kV7 + ": " + os_error_text(EIO));
    EXPECT_EQ(list_names(staging).size(), 2u);
}

// The id inside a record must equal the one in its file name, letter case included.
TEST_F(ScanStagingTest, AStageRecordNamingAnotherCaptureIsRefused) {
    // A stage file whose record names another capture would have that capture's final files
    // written or its stage pair deleted.
    write_stage_pair(staging, sample_stage_meta(kV7b), solid_png(2, 2, 0));
    // The files now carry the name of kV7 while the record inside still says kV7b.
    std::filesystem::rename(staging / (kV7b + ".stage.json"), staging / (kV7 + ".stage.json"));
    std::filesystem::rename(staging / (kV7b + ".stage.png"), staging / (kV7 + ".stage.png"));
    stage(kV7Upper);
    Meta lower = sample_stage_meta(kV7Upper);
    // The same id in another case is another name, not the same capture.
    write_file(staging / ("0190f3c4-1a2b-7c3d-8e4f-abcdef012345.stage.json"), meta_to_json(lower));
    write_file(staging / ("0190f3c4-1a2b-7c3d-8e4f-abcdef012345.stage.png"), "png");

    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    ASSERT_EQ(scan.captures.size(), 1u);
    EXPECT_EQ(scan.captures[0].meta.id, kV7Upper);
    ASSERT_TRUE(scan.error);
    // Two of the three pairs are refused, and the listing order decides whose error comes first,
    // so the id in the message is left open.
    EXPECT_TRUE(scan.error->message.starts_with("stage ")) << scan.error->message;
    EXPECT_NE(scan.error->message.find("the stage record names another capture"), std::string::npos);
    // Both refused pairs and the one that was read stay, two files each.
    EXPECT_EQ(list_names(staging).size(), 6u);
}

// Ids are compared and turned into file names as written. A change to lower case would miss the
// final JSON on a case-sensitive file system, and the saved capture would be returned again.
TEST_F(ScanStagingTest, UpperCaseIdsKeepTheirCase) {
    stage(kV7Upper);
    write_file(save / (kV7Upper + ".png.tavelmorn-part"), "x");
    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    ASSERT_EQ(scan.captures.size(), 1u);
    EXPECT_EQ(scan.captures[0].meta.id, kV7Upper);
    EXPECT_TRUE(list_names(save).empty());

    write_file(save / (kV7Upper + ".json"), "{}");
    scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_TRUE(scan.captures.empty());
    EXPECT_TRUE(list_names(staging).empty());
}

// The JSON part shows that the stage PNG beside it never got its record, so both are deleted. A
// lone PNG without such a part is kept unless its capture is saved. None of this counts as an
// error.
TEST_F(ScanStagingTest, TheOrphanedPngOfAnUnfinishedStagePairIsDeleted) {
    write_file(staging / (kV7 + ".stage.png"), "png");
    write_file(staging / (kV7 + ".stage.json.tavelmorn-part"), "{");
    write_file(staging / (kV7b + ".stage.png.tavelmorn-part"), "p");
    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    EXPECT_TRUE(scan.captures.empty());
    EXPECT_TRUE(list_names(staging).empty());
}

// A scan can run while the same process is still writing a capture, whose half-written files look
// just like those of an interrupted run. The mark for its id keeps the scan from reading, deleting
// or reporting them.
TEST_F(ScanStagingTest, TheFilesOfALiveCaptureAreLeftAloneUntilItsMarkEnds) {
    stage(kV7);
    stage(kV7b);
    // The live capture kV7 is writing both pairs: stage files, temporary files, a placed PNG.
    write_file(staging / (kV7 + ".stage.png.tavelmorn-part"), "x");
    write_file(save / (kV7 + ".json.tavelmorn-part"), "x");
    write_file(save / (kV7 + ".png"), "x");
    const Names staged_files = list_names(staging);
    const Names saved_files = list_names(save);
    {
        const LiveCaptureMark live(kV7);
        // A second mark for the same id may exist at the same time; both end with this block, and
        // the id is no longer live after it.
        const LiveCaptureMark again(kV7);
        StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
        // The placed PNG without its JSON would otherwise block the pair or be deleted as
        // unfinished, so the missing error shows that a live id is skipped before such checks.
        EXPECT_FALSE(scan.error);
        ASSERT_EQ(scan.captures.size(), 1u);
        EXPECT_EQ(scan.captures[0].meta.id, kV7b);
        EXPECT_EQ(list_names(staging), staged_files);
        EXPECT_EQ(list_names(save), saved_files);
    }
    EXPECT_FALSE(is_live_capture(kV7));

    // Without the mark the same files are an interrupted run's.
    StagingScan scan = scan_staging(staging, save, linux_backend::posix_file_ops());
    EXPECT_FALSE(scan.error);
    EXPECT_EQ(scan.captures.size(), 2u);
    // The clean-up removed the JSON part and the placed PNG together. Since that happens before
    // the stage pairs are looked at, kV7 is not blocked by its own unfinished image and is read
    // like kV7b.
    EXPECT_TRUE(list_names(save).empty());
    EXPECT_EQ(list_names(staging),
              (Names{kV7b + ".stage.json", kV7b + ".stage.png", kV7 + ".stage.json", kV7 + ".stage.png"}));
}

}  // namespace
}  // namespace tavelmorn
