/*
 * Checks how a PNG and its JSON are placed in a folder as a pair, or not at all. The writer
 * refuses names that are taken, writes each file under a temporary name, renames the PNG and then
 * the JSON, and finally syncs the folder; a failure on the way removes what the call had created.
 * Most tests run the real POSIX operations in a temporary folder. Where order or failure matters,
 * FaultyFileOps wraps them to record calls, fail a chosen one or run a hook beforehand.
 */
#include "record/pair_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "fakes/faulty_file_ops.h"
#include "platform/linux/posix_file_ops.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kName = "0190f3c4-1a2b-7c3d-8e4f-123456789abc";
// The PNG signature and four more bytes, which is no complete image: the writer takes the content
// as plain bytes. The line breaks and the byte above 0x7f would reveal any text conversion.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3, 4};
const std::string kJson = "{\n  \"id\": \"x\"\n}\n";

std::string png_text() {
    return std::string(kPng.begin(), kPng.end());
}

// The suffix goes after the extension. If it replaced the extension, the PNG and the JSON of one
// name would share a temporary file.
TEST(PartPath, AppendsTheSuffixToTheLastComponentWithoutSeparator) {
    EXPECT_EQ(part_path("/a/b/x.png"), std::filesystem::path("/a/b/x.png.tavelmorn-part"));
    EXPECT_EQ(part_path("s/x.stage.json"), std::filesystem::path("s/x.stage.json.tavelmorn-part"));
    const PartPaths parts = part_paths("f/n.png", "f/n.json");
    EXPECT_EQ(parts.png, std::filesystem::path("f/n.png.tavelmorn-part"));
    EXPECT_EQ(parts.json, std::filesystem::path("f/n.json.tavelmorn-part"));
    EXPECT_EQ(part_suffix.size(), 15u);
}

// The entry itself counts, not what it points to, so a dangling link is taken. A query that fails
// counts as free, which leaves it to the later creation to report the real error.
TEST(EnsureAbsent, AnyEntryIsTakenAndEveryQueryErrorIsFree) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

    for (const char* name : {"file", "folder", "dangling"}) {
        auto result = ensure_absent(dir / name, linux_backend::posix_file_ops());
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind, IoErrorKind::AlreadyExists);
        EXPECT_EQ(result.error().message, (dir / name).string() + " already exists");
    }
    EXPECT_TRUE(ensure_absent(dir / "missing", linux_backend::posix_file_ops()));
    EXPECT_TRUE(ensure_absent(dir / "file" / "below-a-file", linux_backend::posix_file_ops()));  // ENOTDIR
    EXPECT_TRUE(ensure_absent("", linux_backend::posix_file_ops()));
}

// A file that is already gone counts as removed, so a clean-up may try names that were never
// created or have been renamed away. A folder is not removed, even an empty one.
TEST(RemoveIfPresent, MissingIsDoneOtherErrorsAreReturned) {
    TempDir dir;
    write_file(dir / "f", "x");
    EXPECT_TRUE(remove_if_present(dir / "f", linux_backend::posix_file_ops()));
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));
    EXPECT_TRUE(remove_if_present(dir / "f", linux_backend::posix_file_ops()));

    std::filesystem::create_directory(dir / "folder");
    auto result = remove_if_present(dir / "folder", linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, os_error_text(EISDIR));
}

TEST(WritePairAtomically, PlacesExactlyThePairWithItsBytes) {
    TempDir dir;
    ASSERT_TRUE(write_pair_atomically(dir.path(), kName, kPng, kJson, linux_backend::posix_file_ops()));
    // The full listing also shows that no temporary file is left behind.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{kName + ".json", kName + ".png"}));
    EXPECT_EQ(read_file(dir / (kName + ".png")), png_text());
    EXPECT_EQ(read_file(dir / (kName + ".json")), kJson);
}

// The name has a dot of its own. The extensions must be added to it, since replacing what follows
// the dot would turn n.highlight-2 into n.png.
TEST(WritePairAtomically, EmptyContentIsWrittenAsEmptyFiles) {
    TempDir dir;
    ASSERT_TRUE(write_pair_atomically(dir.path(), "n.highlight-2", {}, "", linux_backend::posix_file_ops()));
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"n.highlight-2.json", "n.highlight-2.png"}));
    EXPECT_EQ(read_file(dir / "n.highlight-2.png"), "");
    EXPECT_EQ(read_file(dir / "n.highlight-2.json"), "");
}

// Contents must reach the disk before a final name points to them, or a crash could leave a final
// name on an incomplete file. The folder is synced last, because that is what makes the two
// renames themselves durable.
TEST(WritePairAtomically, FlushesEachFileBeforeItsRenameAndMovesThePngFirst) {
    TempDir dir;
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ASSERT_TRUE(write_pair_atomically(dir.path(), kName, kPng, kJson, ops));

    std::vector<std::string> sequence;
    for (const auto& call : ops.calls()) {
        const std::string file = call.path.filename().string();
        switch (call.op) {
            case FileOp::Open:
                sequence.push_back("open " + file);
                break;
            case FileOp::Write:
                sequence.push_back("write " + file);
                break;
            case FileOp::Sync:
                sequence.push_back("sync " + file);
                break;
            case FileOp::Close:
                sequence.push_back("close " + file);
                break;
            // For a rename the recorded path is the target, not the temporary name.
            case FileOp::RenameNoReplace:
                sequence.push_back("rename to " + file);
                break;
            case FileOp::SyncFolder:
                sequence.push_back("sync folder");
                break;
            // Any other recorded operation, a removal for instance, would break the comparison, so
            // a successful call is also shown to delete nothing.
            default:
                sequence.push_back("other");
                break;
        }
    }
    const std::string png_part = kName + ".png.tavelmorn-part";
    const std::string json_part = kName + ".json.tavelmorn-part";
    EXPECT_EQ(sequence,
              (std::vector<std::string>{
                  "open " + png_part, "write " + png_part, "sync " + png_part, "close " + png_part,
                  "open " + json_part, "write " + json_part, "sync " + json_part, "close " + json_part,
                  "rename to " + kName + ".png", "rename to " + kName + ".json", "sync folder"}));
}

// One entry that already occupies a final name: label names the test case, and kind says what to
// create under existing.
struct TakenCase {
    const char* label;
    const char* existing;  // the entry that is already there
    enum class Kind { File, Folder, DanglingLink } kind;
};

class WritePairTakenFinal : public ::testing::TestWithParam<TakenCase> {};

// Both final names are checked before the first file is opened, so a taken JSON name stops the
// call even when the PNG name is free.
TEST_P(WritePairTakenFinal, RefusesBeforeWritingAndLeavesTheEntryAlone) {
    const TakenCase& c = GetParam();
    TempDir dir;
    const auto existing = dir / c.existing;
    switch (c.kind) {
        case TakenCase::Kind::File:
            write_file(existing, "earlier evidence");
            break;
        case TakenCase::Kind::Folder:
            std::filesystem::create_directory(existing);
            break;
        case TakenCase::Kind::DanglingLink:
            std::filesystem::create_symlink(dir / "gone", existing);
            break;
    }
    // Taken after the obstacle is in place, so the later comparison shows that the refused call
    // neither added nor removed an entry.
    const auto before = list_names(dir.path());

    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    auto result = write_pair_atomically(dir.path(), "n", kPng, kJson, ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(result.error().message, existing.string() + " already exists");
    // No open at all means the refusal came from the check beforehand and not from a failed
    // rename.
    EXPECT_EQ(ops.count(FileOp::Open), 0);
    EXPECT_EQ(list_names(dir.path()), before);
    if (c.kind == TakenCase::Kind::File) {
        EXPECT_EQ(read_file(existing), "earlier evidence");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WritePairTakenFinal,
    ::testing::Values(TakenCase{"png_file", "n.png", TakenCase::Kind::File},
                      TakenCase{"json_file_without_png", "n.json", TakenCase::Kind::File},
                      TakenCase{"png_folder", "n.png", TakenCase::Kind::Folder},
                      TakenCase{"json_dangling_link", "n.json", TakenCase::Kind::DanglingLink}),
    [](const auto& info) { return std::string(info.param.label); });

// With both names taken the message names the PNG, because its check comes first.
TEST(WritePairAtomically, PngTakenIsReportedBeforeJsonTaken) {
    TempDir dir;
    write_file(dir / "n.png", "a");
    write_file(dir / "n.json", "b");
    auto result = write_pair_atomically(dir.path(), "n", kPng, kJson, linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, (dir / "n.png").string() + " already exists");
}

// Makes one call of an operation fail. The occurrence counts from 1 for each operation separately:
// Write 1 is the PNG's and Write 2 the JSON's.
struct StepFailure {
    const char* label;
    FileOp op;
    int occurrence;
    int error_code;
};

class WritePairStepFailure : public ::testing::TestWithParam<StepFailure> {};

TEST_P(WritePairStepFailure, LeavesNoFileOfTheCallAndReturnsTheStepsError) {
    const StepFailure& f = GetParam();
    TempDir dir;
    write_file(dir / "unrelated.png", "keep");
    // A temporary file left by a crash under the same name goes as well.
    write_file(dir / "n.png.tavelmorn-part", "stale");

    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(f.op, f.occurrence, f.error_code);
    auto result = write_pair_atomically(dir.path(), "n", kPng, kJson, ops);
    ASSERT_FALSE(result);
    // The caller gets the error of the step that failed, not one from the clean-up after it.
    EXPECT_EQ(result.error().message, os_error_text(f.error_code));
    // In the later cases more has to be undone: when the second rename fails, the PNG already
    // stands under its final name and must go too.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"unrelated.png"}));
    EXPECT_EQ(read_file(dir / "unrelated.png"), "keep");
    // Every opened handle was closed, also after a failed write or flush.
    EXPECT_EQ(ops.count(FileOp::Close), ops.count(FileOp::Open) - (f.op == FileOp::Open ? 1 : 0));
}

// The rows follow the writer's steps in order, from the first open to the folder sync. A step
// added to the writer needs a row here and an entry in the sequence test above.
INSTANTIATE_TEST_SUITE_P(Steps, WritePairStepFailure,
                         ::testing::Values(StepFailure{"open_png", FileOp::Open, 1, EACCES},
                                           StepFailure{"write_png", FileOp::Write, 1, ENOSPC},
                                           StepFailure{"sync_png", FileOp::Sync, 1, EIO},
                                           StepFailure{"close_png", FileOp::Close, 1, EIO},
                                           StepFailure{"open_json", FileOp::Open, 2, EMFILE},
                                           StepFailure{"write_json", FileOp::Write, 2, ENOSPC},
                                           StepFailure{"sync_json", FileOp::Sync, 2, EIO},
                                           StepFailure{"close_json", FileOp::Close, 2, EDQUOT},
                                           StepFailure{"rename_png", FileOp::RenameNoReplace, 1, EXDEV},
                                           StepFailure{"rename_json", FileOp::RenameNoReplace, 2, EIO},
                                           StepFailure{"sync_folder", FileOp::SyncFolder, 1, EIO}),
                         [](const auto& info) { return std::string(info.param.label); });

// A folder flush that fails after both renames takes the placed pair back. A JSON under its final
// name means a complete pair to every reader, the recovery included, so it goes before its PNG:
// an interruption between the two deletions never leaves a record without its image.
TEST(WritePairAtomically, APlacedPairIsTakenBackJsonFirst) {
    TempDir dir;
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(FileOp::SyncFolder, 1, EIO);
    ASSERT_FALSE(write_pair_atomically(dir.path(), "n", kPng, kJson, ops));
    std::vector<std::string> finals_removed;
    for (const auto& call : ops.calls()) {
        const std::string file = call.path.filename().string();
        // Removals of temporary names are left out, since only the order of the two final names is
        // at stake.
        if (call.op == FileOp::Remove && !file.ends_with(".tavelmorn-part")) finals_removed.push_back(file);
    }
    EXPECT_EQ(finals_removed, (std::vector<std::string>{"n.json", "n.png"}));
    EXPECT_TRUE(list_names(dir.path()).empty());
}

// The second rename fails when the PNG is already in place, and then the first deletion fails too.
// The remaining deletions must still run, or the JSON's temporary file and the placed PNG would
// stay. The result is the rename's EIO, not the EBUSY from the clean-up.
TEST(WritePairAtomically, CleanUpGoesOnWhenADeletionFails) {
    TempDir dir;
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(FileOp::RenameNoReplace, 2, EIO);
    ops.fail(FileOp::Remove, 1, EBUSY);  // the PNG's temporary name, already renamed away
    auto result = write_pair_atomically(dir.path(), "n", kPng, kJson, ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, os_error_text(EIO));
    EXPECT_TRUE(list_names(dir.path()).empty());
}

class WritePairRace : public ::testing::TestWithParam<const char*> {};

// Another writer creates the final name after the last check and before the rename: the rename
// refuses, the other file stays as it is, and nothing of this call remains.
TEST_P(WritePairRace, EntryAppearingBeforeTheRenameIsNeverReplaced) {
    const std::string final_name = GetParam();
    TempDir dir;
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    // The hook runs before the real rename and receives its target, so the foreign file appears at
    // the last possible moment.
    ops.before = [&](FileOp op, const std::filesystem::path& path) {
        if (op == FileOp::RenameNoReplace && path.filename() == final_name) write_file(path, "theirs");
    };
    auto result = write_pair_atomically(dir.path(), "n", kPng, kJson, ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(result.error().message, (dir / final_name).string() + " already exists");
    // For n.json the PNG has already been renamed and is taken back, while the foreign JSON stays.
    // The clean-up may therefore delete only final names that this call placed itself.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{final_name}));
    EXPECT_EQ(read_file(dir / final_name), "theirs");
}

// The names come from the index because the parameters contain a dot, which GoogleTest does not
// accept in a test name.
INSTANTIATE_TEST_SUITE_P(Finals, WritePairRace, ::testing::Values("n.png", "n.json"),
                         [](const auto& info) { return info.index == 0 ? "png" : "json"; });

// The leftovers are longer than the new contents, 100 bytes against 12 for the PNG. A writer that
// opened them without truncating would leave the old tail in the final file.
TEST(WritePairAtomically, StaleTemporaryFileIsOverwrittenOnSuccess) {
    TempDir dir;
    write_file(dir / "n.png.tavelmorn-part", std::string(100, 'x'));
    write_file(dir / "n.json.tavelmorn-part", std::string(100, 'y'));
    ASSERT_TRUE(write_pair_atomically(dir.path(), "n", kPng, kJson, linux_backend::posix_file_ops()));
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"n.json", "n.png"}));
    EXPECT_EQ(read_file(dir / "n.png"), png_text());
    EXPECT_EQ(read_file(dir / "n.json"), kJson);
}

// Opening the temporary name must not follow a link, or the PNG's bytes would overwrite a file
// elsewhere. The call fails with ELOOP and removes the link itself, while its target keeps its
// content.
TEST(WritePairAtomically, LinkUnderTheTemporaryNameDoesNotRedirectTheWrite) {
    TempDir dir;
    std::filesystem::create_directory(dir / "save");
    write_file(dir / "elsewhere", "must stay");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "save" / "n.png.tavelmorn-part");

    auto result = write_pair_atomically(dir / "save", "n", kPng, kJson, linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, os_error_text(ELOOP));
    EXPECT_EQ(read_file(dir / "elsewhere"), "must stay");
    EXPECT_TRUE(list_names(dir / "save").empty());
}

// The check for taken names passes, because a missing folder makes them look free. The first open
// then reports ENOENT, and the folder is not created on the way.
TEST(WritePairAtomically, MissingFolderFailsAtTheFirstCreation) {
    TempDir dir;
    auto result = write_pair_atomically(dir / "deleted", "n", kPng, kJson, linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(result.error().message, os_error_text(ENOENT));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavelmorn

namespace tavelmorn {
namespace {

// The name must be a single path component. Joined to the folder unchecked, "../escape" would put
// the pair next to save instead of inside it, and "a/b" would aim at a subfolder.
TEST(WritePairAtomically, NameThatLeadsOutOfTheFolderIsRefused) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "save");
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        auto result = write_pair_atomically(dir / "save", name, kPng, kJson, linux_backend::posix_file_ops());
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind, IoErrorKind::InvalidData);
        EXPECT_EQ(result.error().message, std::string(name) + " is not a valid file name");
    }
    // The parent folder is listed too, because that is where a pair that got out of save would
    // show up.
    EXPECT_EQ(testing::list_names(dir.path()), std::vector<std::string>{"save"});
    EXPECT_TRUE(testing::list_names(dir / "save").empty());
}

}  // namespace
}  // namespace tavelmorn
