/*
 * Checks how a capture's files come and go on disk: the stage pair, the evidence pair that
 * replaces it, and the highlight pairs added beside a saved record. The tests work on real
 * temporary folders, and the same sample meta and text feed both the call and the expected record,
 * so file contents can be compared exactly. Where the order of operations or a failure matters, a
 * FaultyFileOps wraps the POSIX operations to log calls, inject an error or run a hook before a
 * step. After a failure the folders are listed again, to show that no half-written pair stays and
 * that nothing already there was lost.
 */
#include "record/capture_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "fakes/faulty_file_ops.h"
#include "platform/linux/posix_file_ops.h"
#include "record/live_capture.h"
#include "record/pair_writer.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// sample_meta puts this into meta.id, and the expected file names are built from it, so the code
// under test has to take its names from the meta.
const std::string kId = "0190f3c4-1a2b-7c3d-8e4f-123456789abc";

// Returns the same fixed values on each call, so a test can build it again for the expected side.
// The window title holds a CR LF, which makes the JSON round trip cover escaped control
// characters.
Meta sample_meta() {
    Meta meta;
    meta.id = kId;
    meta.captured_at_utc = "2026-11-06T10:00:00.000Z";
    meta.captured_by = "Bo";
    meta.mode = "window";
    meta.source = Source{"Editor", Process{1234, "editor"}, "Notes\r\nDraft", "frontmost"};
    meta.monitor = Monitor{1, Bounds{0, 0, 1920, 1080}, 1.25};
    meta.client = Client{"linux", "6.1.0", "Tavelmorn Screenshot", "0.2.0", "Europe/Berlin", -60};
    return meta;
}

SourceText sample_text() {
    SourceText text;
    text.url = "https://example.org/";
    text.url_source = "address_bar";
    text.ocr = OcrResult{"hello", "tesseract", {"en-US"}, ""};
    text.a11y_text = "area";
    return text;
}

// Copies the characters only; a literal's terminating null is not part of the view and so not of
// the bytes.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// AppDataFolder holds either a path or an error text. The path gets "staging" appended, and the
// error comes back unchanged.
TEST(StagingFolder, JoinsStagingOrPassesTheResolverError) {
    EXPECT_EQ(staging_folder(AppDataFolder(std::filesystem::path("/data/app"))).value(),
              std::filesystem::path("/data/app/staging"));
    EXPECT_EQ(staging_folder(AppDataFolder(std::unexpected("no data folder"))).error(), "no data folder");
}

// Neither "app" nor "staging" exists at the start, so missing parent folders have to be created
// too.
TEST(StageCapture, CreatesTheFolderAndWritesTheRawPngAndTheStageRecord) {
    TempDir dir;
    const auto staging = dir / "app" / "staging";
    const auto png = bytes("raw-png");
    ASSERT_TRUE(stage_capture(staging, sample_meta(), png, linux_backend::posix_file_ops()));
    EXPECT_EQ(list_names(staging), (std::vector<std::string>{kId + ".stage.json", kId + ".stage.png"}));
    EXPECT_EQ(read_file(staging / (kId + ".stage.png")), "raw-png");
    const std::string json = read_file(staging / (kId + ".stage.json"));
    EXPECT_EQ(json, meta_to_json(sample_meta()));
    // Staging has to lose nothing: the record read back from disk equals the meta that went in,
    // line break in the title included.
    EXPECT_EQ(parse_meta_json(json).value(), sample_meta());
}

TEST(StageCapture, FolderThatCannotBeCreatedIsReturned) {
    TempDir dir;
    // A plain file stands where the parent folder should be, so creating "staging" below it fails
    // with ENOTDIR, and that system error text has to reach the caller.
    write_file(dir / "app", "a file");
    auto result =
        stage_capture(dir / "app" / "staging", sample_meta(), bytes("p"), linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, os_error_text(ENOTDIR));
}

TEST(SaveRecord, WritesTheEvidencePairAndRemovesTheStagePair) {
    TempDir dir;
    const auto staging = dir / "staging";
    const auto save = dir / "save";
    // Unlike the staging folder, the save folder has to exist before the call; the next test shows
    // what happens when it doesn't.
    std::filesystem::create_directory(save);
    ASSERT_TRUE(stage_capture(staging, sample_meta(), bytes("raw"), linux_backend::posix_file_ops()));

    const auto final_png = bytes("final-with-footer");
    auto record =
        save_record(staging, save, sample_meta(), sample_text(), final_png, linux_backend::posix_file_ops());
    ASSERT_TRUE(record) << record.error().message;
    // The returned record, the one rebuilt from the same inputs and the JSON on disk must all
    // agree. The PNG bytes passed in are the final ones, not the staged "raw".
    EXPECT_EQ(*record, build_record(sample_meta(), sample_text(), final_png));
    EXPECT_EQ(list_names(save), (std::vector<std::string>{kId + ".json", kId + ".png"}));
    EXPECT_EQ(read_file(save / (kId + ".png")), "final-with-footer");
    EXPECT_EQ(read_file(save / (kId + ".json")), record_to_json(*record));
    EXPECT_TRUE(list_names(staging).empty());
}

// When the save fails, the stage pair is the copy of the capture that remains, so it must not be
// removed.
TEST(SaveRecord, DeletedSaveFolderKeepsTheStagePair) {
    TempDir dir;
    const auto staging = dir / "staging";
    ASSERT_TRUE(stage_capture(staging, sample_meta(), bytes("raw"), linux_backend::posix_file_ops()));
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    auto record = save_record(staging, dir / "deleted", sample_meta(), sample_text(), bytes("final"), ops);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, os_error_text(ENOENT));
    ASSERT_GE(ops.calls().size(), 1u);
    // The first operation is already the open of the PNG's temporary name inside the save folder,
    // so nothing tried to create the folder before it. That open is what yields ENOENT.
    EXPECT_EQ(ops.calls().front().op, FileOp::Open);
    EXPECT_EQ(ops.calls().front().path, dir / "deleted" / (kId + ".png.tavelmorn-part"));
    EXPECT_EQ(list_names(staging), (std::vector<std::string>{kId + ".stage.json", kId + ".stage.png"}));
}

TEST(SaveRecord, ExistingEvidenceIsNeverReplaced) {
    TempDir dir;
    const auto staging = dir / "staging";
    const auto save = dir / "save";
    std::filesystem::create_directory(save);
    ASSERT_TRUE(stage_capture(staging, sample_meta(), bytes("raw"), linux_backend::posix_file_ops()));
    // Only the JSON name is taken. The PNG name is free, yet the save must fail as a whole and
    // leave no PNG next to the earlier JSON.
    write_file(save / (kId + ".json"), "earlier");
    auto record = save_record(staging, save, sample_meta(), sample_text(), bytes("final"),
                              linux_backend::posix_file_ops());
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, (save / (kId + ".json")).string() + " already exists");
    EXPECT_EQ(list_names(save), std::vector<std::string>{kId + ".json"});
    EXPECT_EQ(read_file(save / (kId + ".json")), "earlier");
    EXPECT_EQ(list_names(staging).size(), 2u);
}

TEST(RemoveStageFiles, JsonFirstAndQuietWhenNothingIsThere) {
    TempDir dir;
    write_file(dir / (kId + ".stage.json"), "{}");
    write_file(dir / (kId + ".stage.png"), "p");
    write_file(dir / "other.stage.json", "{}");
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    remove_stage_files(dir.path(), kId, ops);
    // The mark that an unfinishable pair was reported goes last, with the pair.
    ASSERT_EQ(ops.calls().size(), 3u);
    EXPECT_EQ(ops.calls()[0].path, dir / (kId + ".stage.json"));
    EXPECT_EQ(ops.calls()[1].path, dir / (kId + ".stage.png"));
    EXPECT_EQ(ops.calls()[2].path, dir / (kId + ".stage.reported"));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"other.stage.json"});

    // Nothing is asserted after these two calls: they pass as long as no exception leaves them,
    // first with the files gone and then with the whole folder missing.
    remove_stage_files(dir.path(), kId,
                       linux_backend::posix_file_ops());  // neither file left: returns quietly
    remove_stage_files(dir / "missing", kId, linux_backend::posix_file_ops());
}

TEST(RemoveStageFiles, FailedJsonDeletionStillDeletesThePng) {
    TempDir dir;
    write_file(dir / (kId + ".stage.json"), "{}");
    write_file(dir / (kId + ".stage.png"), "p");
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    // Makes the first removal fail, which is the JSON's. The PNG must go all the same, so an error
    // may not end the sequence early.
    ops.fail(FileOp::Remove, 1, EBUSY);
    remove_stage_files(dir.path(), kId, ops);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{kId + ".stage.json"});
}

TEST(RemoveStageFiles, IdThatLeadsOutOfTheStagingFolderTouchesNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "staging");
    write_file(dir / "victim.stage.json", "{}");
    // Joined without a check, the id would give staging/../victim.stage.json, which is the file
    // created above, one level up.
    remove_stage_files(dir / "staging", "../victim", linux_backend::posix_file_ops());
    EXPECT_TRUE(std::filesystem::exists(dir / "victim.stage.json"));
}

TEST(HighlightBaseName, FirstHasNoNumberAndMinusOneIsNeverUsed) {
    EXPECT_EQ(highlight_base_name(kId, 1), kId + ".highlight");
    EXPECT_EQ(highlight_base_name(kId, 2), kId + ".highlight-2");
    EXPECT_EQ(highlight_base_name(kId, 12), kId + ".highlight-12");
}

// One starting state of the folder and the base name that save_highlight has to pick in it.
struct HighlightCase {
    const char* label;
    std::vector<std::string> existing;  // file names already in the folder
    std::string expected;               // base name chosen
};

class SaveHighlightName : public ::testing::TestWithParam<HighlightCase> {};

// A candidate counts as free only if both its .png and its .json are missing. The files already
// there must keep their content, and exactly two new ones may appear.
TEST_P(SaveHighlightName, TakesTheFirstCandidateWithNeitherFile) {
    TempDir dir;
    for (const auto& name : GetParam().existing) write_file(dir / name, "taken");
    const Record parent = build_record(sample_meta(), sample_text(), bytes("final"));
    const std::vector<HighlightRect> rects = {{1, 2, 3, 4}};
    auto record = save_highlight(dir.path(), parent, "2026-11-06T10:05:00.000Z", rects, bytes("hl"),
                                 linux_backend::posix_file_ops());
    ASSERT_TRUE(record) << record.error().message;

    const std::string base = GetParam().expected;
    EXPECT_EQ(record->highlight_png_file, base + ".png");
    EXPECT_EQ(*record,
              build_highlight_record(parent, "2026-11-06T10:05:00.000Z", rects, base + ".png", bytes("hl")));
    EXPECT_EQ(read_file(dir / (base + ".png")), "hl");
    EXPECT_EQ(read_file(dir / (base + ".json")), highlight_record_to_json(*record));
    for (const auto& name : GetParam().existing) EXPECT_EQ(read_file(dir / name), "taken") << name;
    EXPECT_EQ(list_names(dir.path()).size(), GetParam().existing.size() + 2);
}

// In the gap case the plain name and -2 are taken by full pairs and -3 by a lone JSON, so the
// choice falls on -4. The parent's own pair in the first case doesn't block anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveHighlightName,
    ::testing::Values(
        HighlightCase{"first", {kId + ".png", kId + ".json"}, kId + ".highlight"},
        HighlightCase{"png_alone_takes_the_name", {kId + ".highlight.png"}, kId + ".highlight-2"},
        HighlightCase{"json_alone_takes_the_name", {kId + ".highlight.json"}, kId + ".highlight-2"},
        HighlightCase{"gap_after_a_lone_json",
                      {kId + ".highlight.png", kId + ".highlight.json", kId + ".highlight-2.png",
                       kId + ".highlight-2.json", kId + ".highlight-3.json"},
                      kId + ".highlight-4"},
        HighlightCase{"minus_one_is_not_a_candidate", {kId + ".highlight.png"}, kId + ".highlight-2"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SaveHighlight, NameTakenAfterTheChoiceFailsWithoutASecondAttempt) {
    TempDir dir;
    const Record parent = build_record(sample_meta(), sample_text(), bytes("final"));
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    bool raced = false;
    // Plays a second writer. By the first open the free name has been chosen, so planting the JSON
    // at that moment makes the choice outdated. The flag limits this to one file, as the hook runs
    // again on later operations.
    ops.before = [&](FileOp op, const std::filesystem::path&) {
        if (op == FileOp::Open && !raced) {
            raced = true;
            write_file(dir / (kId + ".highlight.json"), "theirs");
        }
    };
    auto record = save_highlight(dir.path(), parent, "t", {}, bytes("hl"), ops);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, (dir / (kId + ".highlight.json")).string() + " already exists");
    // A retry would have left a highlight-2 pair here. The PNG of the failed attempt must be gone
    // as well, and the other writer's JSON untouched.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{kId + ".highlight.json"});
    EXPECT_EQ(read_file(dir / (kId + ".highlight.json")), "theirs");
}

TEST(SaveHighlight, FailureLeavesNoFile) {
    TempDir dir;
    const Record parent = build_record(sample_meta(), sample_text(), bytes("final"));
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    // The pair needs two renames. Failing the second means the first file already has its final
    // name, so it has to be taken back for the folder to end up empty.
    ops.fail(FileOp::RenameNoReplace, 2, ENOSPC);
    auto record = save_highlight(dir.path(), parent, "t", {}, bytes("hl"), ops);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, os_error_text(ENOSPC));
    EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(SaveHighlight, ItsFilesAreALiveCapturesWhileTheyAreWritten) {
    TempDir dir;
    const Record parent = build_record(sample_meta(), sample_text(), bytes("final"));
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    // Samples the live state just before each write. Two entries, both true, mean one write per
    // file, each while the parent's id is registered; after the return the registration must be
    // gone.
    std::vector<bool> live_at_write;
    ops.before = [&](FileOp op, const std::filesystem::path&) {
        if (op == FileOp::Write) live_at_write.push_back(is_live_capture(kId));
    };
    ASSERT_TRUE(save_highlight(dir.path(), parent, "t", {}, bytes("hl"), ops));
    EXPECT_EQ(live_at_write, (std::vector<bool>{true, true}));
    EXPECT_FALSE(is_live_capture(kId));
}

}  // namespace
}  // namespace tavelmorn
