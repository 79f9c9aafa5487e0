/*
 * Runs the settings code from raw text to disk and back: name normalisation, the tolerant file
 * reader, the atomic writer, the strict reader of command arguments, the get and set bodies, and
 * the probe that tests a save folder. The tests work in temporary folders through the real POSIX
 * file operations, sometimes wrapped in FaultyFileOps to record calls or make a chosen step fail.
 * Loading from a file answers a problem with complete defaults, whereas arguments, saving and an
 * unresolved folder in the commands give an error text. Default values come from a fixed fake
 * environment, so the results do not depend on the user's account.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_system.h"
#include "fakes/faulty_file_ops.h"
#include "platform/environment.h"
#include "platform/linux/posix_file_ops.h"
#include "settings/save_folder_check.h"
#include "settings/settings_store.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using fakes::FakeEnvironment;

// The environment of the tests below unless a test says otherwise.
FakeEnvironment home_environment() {
    return FakeEnvironment("/home/ana/Downloads");
}

// Appends whole pieces, so a multi-byte character is never split. The count is in pieces, not
// bytes or characters: repeat("abcde", 30) gives 150 characters. Zero or fewer times gives an
// empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(DefaultSettings, EmptyNameDownloadsFolderNoDelayDailyCheck) {
    const Settings settings = default_settings(home_environment());
    EXPECT_EQ(settings.captured_by, "");
    EXPECT_EQ(settings.save_folder, std::filesystem::path("/home/ana/Downloads"));
    EXPECT_FALSE(settings.delay);
    EXPECT_TRUE(settings.daily_update_check);
}

// ---- normalize_captured_by ----

struct NormalizeCase {
    // Becomes part of the test's name, so it must be unique within its suite and hold only
    // letters, digits and underscores.
    const char* label;
    std::string input;
    std::string expected;
};

class NormalizeCapturedBy : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeCapturedBy, TrimsUnicodeWhiteSpaceAndKeeps100ScalarValues) {
    EXPECT_EQ(normalize_captured_by(GetParam().input), GetParam().expected);
}

// Every White_Space character, in UTF-8.
const std::string kAllWhiteSpace =
    "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84"
    "\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
    "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
// One scalar value that takes four bytes in UTF-8 and two units in UTF-16. A hundred copies are
// 400 bytes, so a limit counted in bytes or UTF-16 units would cut them too early.
const std::string kEmoji = "\xF0\x9F\x93\xB7";  // U+1F4F7, outside the BMP
const std::string kZeroWidth = "\xE2\x80\x8B";  // U+200B is not white space

// The last cases fix the order of work: trim first, then cut to 100, with no second trim. Three
// spaces, 100 times y and two spaces keep every y; cutting first would leave only 97. With 99
// times a, a space and b, the cut drops b and the space stays as character 100. In the two-byte
// case the 100th character ends at byte 101, so both of its bytes must survive. White space
// between other characters is kept as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeCapturedBy,
    ::testing::Values(
        NormalizeCase{"two_spaces_each_side", "  Anna  ", "Anna"},
        NormalizeCase{"whole_white_space_set", kAllWhiteSpace + "A\xE3\x80\x80 B" + kAllWhiteSpace,
                      "A\xE3\x80\x80 B"},
        NormalizeCase{"zero_width_space_is_text", kZeroWidth + "A" + kZeroWidth,
                      kZeroWidth + "A" + kZeroWidth},
        NormalizeCase{"only_white_space", kAllWhiteSpace, ""}, NormalizeCase{"empty", "", ""},
        NormalizeCase{"150_ascii", repeat("abcde", 30), repeat("abcde", 20)},
        NormalizeCase{"exactly_100", repeat("x", 100), repeat("x", 100)},
        NormalizeCase{"100_outside_the_bmp", repeat(kEmoji, 100), repeat(kEmoji, 100)},
        NormalizeCase{"101_outside_the_bmp", repeat(kEmoji, 101), repeat(kEmoji, 100)},
        NormalizeCase{"two_byte_character_at_the_cut", repeat("a", 99) + "\xC3\xA9z",
                      repeat("a", 99) + "\xC3\xA9"},
        NormalizeCase{"trimmed_before_counting", "   " + repeat("y", 100) + "  ", repeat("y", 100)},
        NormalizeCase{"cut_may_leave_inner_space_at_end", repeat("a", 99) + " b", repeat("a", 99) + " "}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- reading settings.json ----

struct FileCase {
    const char* label;
    std::string content;
    Settings expected;  // before normalisation
};

Settings defaults() {
    return default_settings(home_environment());
}
// Fills the fields by position. The two flags are both bool, so swapping delay and daily compiles
// without complaint and changes the meaning of a case.
Settings with(std::string name, std::filesystem::path folder, bool delay, bool daily) {
    return Settings{std::move(name), std::move(folder), delay, daily};
}

class SettingsFileReading : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileReading, TakesTheFileWholeOrTheDefaultsWhole) {
    TempDir dir;
    write_file(dir / "settings.json", GetParam().content);
    // The expected value is compared exactly as the case gives it, with no normalising here. A
    // file with "  Bo  " therefore needs "Bo" in its case.
    EXPECT_EQ(load_settings(dir.path(), home_environment(), linux_backend::posix_file_ops()),
              GetParam().expected);
}

// Must stay equal to the folder in home_environment(), since it is the expected value wherever a
// file leaves save_folder out.
const std::string kDownloads = "/home/ana/Downloads";

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileReading,
    ::testing::Values(
        FileCase{"empty_object", "{}", defaults()},
        FileCase{"only_delay", "{\"delay\": true}", with("", kDownloads, true, true)},
        FileCase{
            "all_four",
            "{\"captured_by\":\"Bo\",\"save_folder\":\"/ev\",\"delay\":true,\"daily_update_check\":false}",
            with("Bo", "/ev", true, false)},
        FileCase{"white_space_around", " \t\r\n{\"delay\":true}\n\t\r ", with("", kDownloads, true, true)},
        FileCase{"array_form", "[\"Bo\", \"/ev\", true, false]", with("Bo", "/ev", true, false)},
        FileCase{"short_array", "[\"Bo\"]", with("Bo", kDownloads, false, true)},
        FileCase{"empty_array", "[]", defaults()},
        FileCase{"fifth_element", "[\"Bo\", \"/ev\", true, false, 1]", defaults()},
        FileCase{"duplicate_key", "{\"captured_by\":\"Bo\",\"delay\":true,\"delay\":true}", defaults()},
        FileCase{"delay_as_string", "{\"captured_by\":\"Bo\",\"delay\":\"true\"}", defaults()},
        FileCase{"delay_as_number", "{\"delay\":1}", defaults()},
        FileCase{"captured_by_null", "{\"captured_by\":null,\"delay\":true}", defaults()},
        FileCase{"trailing_text", "{\"delay\":true} x", defaults()},
        FileCase{"second_document", "{\"delay\":true}{}", defaults()},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF{\"delay\":true}", defaults()},
        FileCase{"unknown_nested_values_skipped",
                 "{\"extra\":[1,{\"a\":[null]}],\"delay\":true,\"more\":{\"b\":{}}}",
                 with("", kDownloads, true, true)},
        FileCase{"keys_are_case_sensitive", "{\"Delay\":\"x\",\"delay\":true}",
                 with("", kDownloads, true, true)},
        FileCase{"keys_compared_unescaped", "{\"de\\u006cay\":true}", with("", kDownloads, true, true)},
        FileCase{"escaped_backslashes", "{\"save_folder\":\"C:\\\\Users\\\\ana\"}",
                 with("", "C:\\Users\\ana", false, true)},
        FileCase{"invalid_utf8", "{\"captured_by\":\"\xFF\"}", defaults()},
        FileCase{"not_json", "delay=true", defaults()}, FileCase{"empty_file", "", defaults()},
        FileCase{"top_level_string", "\"{}\"", defaults()}, FileCase{"top_level_null", "null", defaults()},
        FileCase{"captured_by_normalised_on_load", "{\"captured_by\":\"  Bo  \"}",
                 with("Bo", kDownloads, false, true)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LoadSettings, MissingOrUnreadableFileGivesTheDefaults) {
    TempDir dir;
    EXPECT_EQ(load_settings(dir.path(), home_environment(), linux_backend::posix_file_ops()), defaults());
    EXPECT_EQ(load_settings(dir / "no" / "folder", home_environment(), linux_backend::posix_file_ops()),
              defaults());
    // On Linux a directory can be opened for reading, so a successful open alone does not prove
    // that there is a settings file to read.
    std::filesystem::create_directory(dir / "settings.json");
    EXPECT_EQ(load_settings(dir.path(), home_environment(), linux_backend::posix_file_ops()), defaults());

    TempDir other;
    // The file is valid and its delay differs from the default, so getting the defaults shows that
    // the failed open decided the result.
    write_file(other / "settings.json", "{\"delay\":true}");
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    // The refusal is injected rather than set through permission bits, which would not stop a test
    // run as root.
    ops.fail(FileOp::OpenForReading, 1, EACCES);
    EXPECT_EQ(load_settings(other.path(), home_environment(), ops), defaults());
}

TEST(LoadSettings, AFileThatIsNotARegularFileOrTooLongGivesTheDefaults) {
    TempDir dir;
    // Reading /dev/zero never reaches an end. A loader that neither checked the file type nor
    // bounded its reading would hang here or use up memory.
    std::filesystem::create_symlink("/dev/zero", dir / "settings.json");
    EXPECT_EQ(load_settings(dir.path(), home_environment(), linux_backend::posix_file_ops()), defaults());

    // Valid JSON padded with spaces past the bound is refused whole, not read up to it.
    TempDir padded;
    // The JSON text has 14 bytes, so the file is 14 bytes over the bound. Trailing spaces are
    // legal JSON, so a reader that stopped at the bound would wrongly accept delay as true.
    write_file(padded / "settings.json", "{\"delay\":true}" + std::string(k_settings_file_max_bytes, ' '));
    EXPECT_EQ(load_settings(padded.path(), home_environment(), linux_backend::posix_file_ops()), defaults());
    // The same text without padding loads, which shows that length was the only reason for the
    // refusal above.
    write_file(padded / "settings.json", "{\"delay\":true}");
    EXPECT_TRUE(load_settings(padded.path(), home_environment(), linux_backend::posix_file_ops()).delay);
}

TEST(LoadSettings, DamagedFileIsLeftAsItIs) {
    TempDir dir;
    // Text cut off in the middle of a value, as an interrupted write could leave it. Loading must
    // not repair, rename or delete it, nor put a backup beside it, so the user's data can still be
    // recovered by hand.
    write_file(dir / "settings.json", "{\"delay\":");
    (void)load_settings(dir.path(), home_environment(), linux_backend::posix_file_ops());
    EXPECT_EQ(read_file(dir / "settings.json"), "{\"delay\":");
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(LoadSettingsOrDefault, UnresolvedFolderGivesTheDefaults) {
    TempDir dir;
    write_file(dir / "settings.json", "{\"delay\":true}");
    // The resolver's error is swallowed here, since this function returns plain settings.
    // get_settings passes the same kind of error on to its caller.
    EXPECT_EQ(load_settings_or_default(ConfigFolder(std::unexpected("no config folder")), home_environment(),
                                       linux_backend::posix_file_ops()),
              defaults());
    EXPECT_TRUE(load_settings_or_default(ConfigFolder(dir.path()), home_environment(),
                                         linux_backend::posix_file_ops())
                    .delay);
}

// ---- writing ----

TEST(SaveSettings, WritesThePrettyFormWithoutFinalLineBreak) {
    TempDir dir;
    // Neither level exists yet, so the save has to create both folders before it can open its
    // file.
    const auto folder = dir / "deep" / "config";
    ASSERT_TRUE(save_settings(folder, with("  Bo \"B\"  ", "C:\\Users\\bo", true, false),
                              linux_backend::posix_file_ops()));
    // The name is trimmed on the way out and then escaped: the outer spaces are gone, and the
    // inner quotes and the backslashes of the path are each preceded by a backslash.
    EXPECT_EQ(read_file(folder / "settings.json"),
              "{\n"
              "  \"captured_by\": \"Bo \\\"B\\\"\",\n"
              "  \"save_folder\": \"C:\\\\Users\\\\bo\",\n"
              "  \"delay\": true,\n"
              "  \"daily_update_check\": false\n"
              "}");
    // The temporary file was renamed, not copied, so nothing else remains in the folder.
    EXPECT_EQ(list_names(folder), std::vector<std::string>{"settings.json"});
}

TEST(SaveSettings, DefaultsMakeSixLines) {
    TempDir dir;
    ASSERT_TRUE(save_settings(dir.path(), defaults(), linux_backend::posix_file_ops()));
    EXPECT_EQ(
        read_file(dir / "settings.json"),
        "{\n  \"captured_by\": \"\",\n  \"save_folder\": \"/home/ana/Downloads\",\n  \"delay\": false,\n"
        "  \"daily_update_check\": true\n}");
}

TEST(SaveSettings, FolderThatIsNotUnicodeIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    // The byte FF cannot occur in UTF-8, so this path has no JSON form. The config folder must not
    // exist afterwards either, which means the text is built before the first folder is created.
    auto result =
        save_settings(dir / "config", with("", "/home/\xFF", false, true), linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "path contains invalid UTF-8 characters");
    EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(SaveSettings, ReplacesThroughAFlushedTemporaryFileAndFlushesTheFolder) {
    TempDir dir;
    write_file(dir / "settings.json", "old");
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ASSERT_TRUE(save_settings(dir.path(), defaults(), ops));
    std::vector<FileOp> sequence;
    for (const auto& call : ops.calls()) sequence.push_back(call.op);
    // The order protects the old settings. Data is flushed before the rename, so that a crash
    // cannot leave the final name on a half-written file, and the folder is flushed last to make
    // the rename itself durable.
    EXPECT_EQ(sequence, (std::vector<FileOp>{FileOp::CreateFolders, FileOp::Open, FileOp::Write, FileOp::Sync,
                                             FileOp::Close, FileOp::RenameReplace, FileOp::SyncFolder}));
    // The positions refer to the sequence above: 1 is Open and 5 is RenameReplace, whose recorded
    // path is the target. Adding a step to the save shifts them.
    EXPECT_EQ(ops.calls()[1].path, dir / "settings.json.tmp");
    EXPECT_EQ(ops.calls()[5].path, dir / "settings.json");
}

struct SaveFailure {
    const char* label;
    FileOp op;
    int error_code;
};

class SaveSettingsFailure : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(SaveSettingsFailure, ReturnsTheStepsErrorAndKeepsTheOldFile) {
    TempDir dir;
    // The old file has delay true and the save would write false, so its survival can be told from
    // a completed save.
    write_file(dir / "settings.json", "{\"delay\":true}");
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(GetParam().op, 1, GetParam().error_code);
    auto result = save_settings(dir.path(), defaults(), ops);
    ASSERT_FALSE(result);
    // The text must belong to the injected code, so an error from a later cleanup step may not
    // replace it.
    EXPECT_EQ(result.error().message, os_error_text(GetParam().error_code));
    EXPECT_EQ(read_file(dir / "settings.json"), "{\"delay\":true}");

    // The next save truncates a temporary file left behind and renames it away.
    ASSERT_TRUE(save_settings(dir.path(), with("Bo", "/x", false, true), linux_backend::posix_file_ops()));
    // Whatever the failed save left under the temporary name must not block this one or outlive
    // it.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(load_settings(dir.path(), home_environment(), linux_backend::posix_file_ops()),
              with("Bo", "/x", false, true));
}

// These are the steps up to and including the rename. SyncFolder does not fit here: by then the
// new file has already taken the old one's place, so the old content could not be found again.
INSTANTIATE_TEST_SUITE_P(Steps, SaveSettingsFailure,
                         ::testing::Values(SaveFailure{"create_folder", FileOp::CreateFolders, EACCES},
                                           SaveFailure{"open", FileOp::Open, EACCES},
                                           SaveFailure{"write", FileOp::Write, ENOSPC},
                                           SaveFailure{"sync", FileOp::Sync, EIO},
                                           SaveFailure{"close", FileOp::Close, EIO},
                                           SaveFailure{"rename", FileOp::RenameReplace, EBUSY}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SaveSettings, ConfigFolderThatIsAFileFails) {
    TempDir dir;
    write_file(dir / "config", "x");
    auto result = save_settings(dir / "config", defaults(), linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    // A plain mkdir on this path would report EEXIST. The caller is to get ENOTDIR, which says
    // what is actually wrong with the path.
    EXPECT_EQ(result.error().message, os_error_text(ENOTDIR));
    EXPECT_EQ(read_file(dir / "config"), "x");
}

// ---- reply form and command argument ----

TEST(SettingsToJson, CompactFourKeysInFieldOrder) {
    EXPECT_EQ(settings_to_json(with("B\xC3\xB6", "C:\\x", true, false)).value(),
              "{\"captured_by\":\"B\xC3\xB6\",\"save_folder\":\"C:\\\\x\",\"delay\":true,\"daily_update_"
              "check\":false}");
    // C3 opens a two-byte character, but the string ends there, so the path is not valid UTF-8.
    // The error is a plain string here, while save_settings returns an object with a message.
    auto invalid = settings_to_json(with("", "/\xC3", false, true));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "path contains invalid UTF-8 characters");
}

struct ValueCase {
    const char* label;
    const char* argument;
    // Holds either the settings or the exact error text; the comparison covers both, so a case
    // that should fail cannot pass by returning defaults.
    std::expected<Settings, std::string> expected;
};

class SettingsFromValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SettingsFromValue, ReadsTheArgumentByTheFileRules) {
    // The argument has already been parsed when settings_from_value sees it, so each case must be
    // valid JSON; a syntax error would throw here instead of giving an error value.
    const auto value = nlohmann::json::parse(GetParam().argument);
    EXPECT_EQ(settings_from_value(value, home_environment()), GetParam().expected);
}

// The shapes accepted are those of the file, but a mismatch is reported instead of turning into
// defaults. The text names the kind and value found, with strings in double quotes and numbers in
// backticks, then what was expected. The name keeps its outer spaces at this stage; trimming
// happens when the settings are stored. Fields left out still take defaults, as with the daily
// check, which becomes true.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFromValue,
    ::testing::Values(
        ValueCase{"all_four_not_normalised",
                  R"({"captured_by":"  Bo  ","save_folder":"/ev","delay":true,"daily_update_check":false})",
                  with("  Bo  ", "/ev", true, false)},
        ValueCase{"missing_daily_check_is_true", R"({"captured_by":"Bo","save_folder":"/ev","delay":true})",
                  with("Bo", "/ev", true, true)},
        ValueCase{"unknown_keys_ignored", R"({"x":[1,2],"delay":true})", with("", kDownloads, true, true)},
        ValueCase{"array_form", R"(["Bo","/ev"])", with("Bo", "/ev", false, true)},
        ValueCase{"fifth_element", R"(["Bo","/ev",true,true,null])", std::unexpected("trailing characters")},
        ValueCase{"bool_as_string", R"({"delay":"yes"})",
                  std::unexpected("invalid type: string \"yes\", expected a boolean")},
        ValueCase{"name_as_number", R"({"captured_by":5})",
                  std::unexpected("invalid type: integer `5`, expected a string")},
        ValueCase{"folder_null", R"({"save_folder":null})",
                  std::unexpected("invalid type: null, expected a string")},
        ValueCase{"not_an_object", R"("settings")",
                  std::unexpected("invalid type: string \"settings\", expected struct Settings")},
        ValueCase{"negative_number", R"(-1.5)",
                  std::unexpected("invalid type: floating point `-1.5`, expected struct Settings")}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the command bodies ----

TEST(GetSettings, NoFileRepliesTheDefaults) {
    TempDir dir;
    // A folder without a settings file is a normal first start and succeeds; only a folder that
    // could not be resolved is an error.
    auto settings =
        get_settings(ConfigFolder(dir.path()), home_environment(), linux_backend::posix_file_ops());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings_to_json(*settings).value(),
              "{\"captured_by\":\"\",\"save_folder\":\"/home/ana/Downloads\",\"delay\":false,"
              "\"daily_update_check\":true}");
    auto unresolved = get_settings(ConfigFolder(std::unexpected("resolver failed")), home_environment(),
                                   linux_backend::posix_file_ops());
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error(), "resolver failed");
}

struct RoundTripCase {
    const char* label;
    std::string name;
    std::string stored;
};

class SetSettingsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SetSettingsRoundTrip, RepliesWhatTheNextReaderSees) {
    TempDir dir;
    const auto folder = ConfigFolder(dir / "config");
    auto reply = set_settings(folder, with(GetParam().name, "/ev", true, false), home_environment(),
                              linux_backend::posix_file_ops());
    // The streamed part is evaluated only if the assertion fails, so error() is not called on a
    // successful reply.
    ASSERT_TRUE(reply) << reply.error();
    // The reply must carry the stored name, not the one passed in: 150 characters go in and 100
    // come back. A caller can then show the reply without reading the file again, and the next
    // line confirms that a fresh read agrees.
    EXPECT_EQ(*reply, with(GetParam().stored, "/ev", true, false));
    EXPECT_EQ(get_settings(folder, home_environment(), linux_backend::posix_file_ops()).value(), *reply);
    const std::string file = read_file(dir / "config" / "settings.json");
    EXPECT_EQ(file.back(), '}');
    EXPECT_EQ(list_names(dir / "config"), std::vector<std::string>{"settings.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetSettingsRoundTrip,
    ::testing::Values(RoundTripCase{"two_spaces_each_side", "  Bo  ", "Bo"},
                      RoundTripCase{"150_characters", repeat("x", 150), repeat("x", 100)},
                      RoundTripCase{"100_outside_the_bmp", repeat(kEmoji, 100), repeat(kEmoji, 100)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SetSettings, ArgumentWithoutDailyCheckStoresTrue) {
    TempDir dir;
    // Parsing and storing are chained as they would be for a command: the reader fills in the
    // omitted flag, and the writer then puts it in the file explicitly.
    auto argument = settings_from_value(
        nlohmann::json::parse(R"({"captured_by":"Bo","save_folder":"/ev","delay":false})"),
        home_environment());
    ASSERT_TRUE(argument);
    auto reply = set_settings(ConfigFolder(dir.path()), *argument, home_environment(),
                              linux_backend::posix_file_ops());
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->daily_update_check);
    EXPECT_NE(read_file(dir / "settings.json").find("\"daily_update_check\": true"), std::string::npos);
}

TEST(SetSettings, FailuresWriteNothingAndReturnTheText) {
    TempDir dir;
    auto unresolved = set_settings(ConfigFolder(std::unexpected("no home")), defaults(), home_environment(),
                                   linux_backend::posix_file_ops());
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error(), "no home");

    // The folder exists beforehand, so an empty listing after the failed open shows that neither
    // the settings file nor a temporary one was created.
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(FileOp::Open, 1, ENOSPC);
    auto reply = set_settings(ConfigFolder(dir.path()), defaults(), home_environment(), ops);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), os_error_text(ENOSPC));
    EXPECT_TRUE(list_names(dir.path()).empty());
}

// ---- check_save_folder ----

TEST(CheckSaveFolder, ExistingWritableFolderPassesAndLeavesNoProbe) {
    TempDir dir;
    fakes::FakeSystem system;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    // The probe is created through the link and lands in the real folder, so that is where the
    // next line looks for leftovers.
    EXPECT_TRUE(check_save_folder(dir / "link", system, ops));
    EXPECT_TRUE(list_names(dir / "real").empty());
    // front() on an empty list would be undefined behaviour, so the test has to stop here if no
    // call was recorded.
    ASSERT_GE(ops.calls().size(), 1u);
    EXPECT_EQ(ops.calls().front().path, dir / "link" / ".tavelmorn-probe-4242");
}

TEST(CheckSaveFolder, NotAFolderIsMissing) {
    TempDir dir;
    fakes::FakeSystem system;
    write_file(dir / "file", "x");
    // The last path runs through a regular file, for which the system reports ENOTDIR rather than
    // ENOENT. All three must still count as Missing.
    for (const auto& folder : {dir / "absent", dir / "file", dir / "file" / "below"}) {
        auto result = check_save_folder(folder, system, linux_backend::posix_file_ops());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SaveFolderError::Kind::Missing);
        EXPECT_EQ(result.error().text(), "Save folder does not exist: " + folder.string());
    }
    auto empty = check_save_folder("", system, linux_backend::posix_file_ops());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "Save folder does not exist: ");

    // A lone E9 byte is not valid UTF-8. The message replaces it with U+FFFD, the bytes EF BF BD,
    // so the error text stays valid even though the path is not.
    auto not_unicode = check_save_folder(dir / "caf\xE9", system, linux_backend::posix_file_ops());
    ASSERT_FALSE(not_unicode);
    EXPECT_EQ(not_unicode.error().text(),
              "Save folder does not exist: " + dir.path().string() + "/caf\xEF\xBF\xBD");
}

TEST(CheckSaveFolder, LeftoverProbeOfThisProcessMakesItNotWritable) {
    TempDir dir;
    fakes::FakeSystem system;
    system.pid = 77;
    // The probe's name ends in the process id, 77 here, so this file occupies exactly the name
    // that the check wants to create.
    write_file(dir / ".tavelmorn-probe-77", "");
    auto result = check_save_folder(dir.path(), system, linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, SaveFolderError::Kind::NotWritable);
    EXPECT_EQ(result.error().text(),
              "Cannot write to save folder " + dir.path().string() + ": " + os_error_text(EEXIST));
    // Creation must be exclusive: a file that was already there is reported as EEXIST and is
    // neither overwritten nor deleted by the check.
    EXPECT_TRUE(std::filesystem::exists(dir / ".tavelmorn-probe-77"));
}

TEST(CheckSaveFolder, AccessDeniedIsNotWritable) {
    TempDir dir;
    fakes::FakeSystem system;
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(FileOp::Open, 1, EACCES);
    auto result = check_save_folder(dir.path(), system, ops);
    ASSERT_FALSE(result);
    // Written out in full to pin the wording and the number, 13 for EACCES on Linux. Tests that
    // call os_error_text on both sides would not notice a change in its format.
    EXPECT_EQ(result.error().text(),
              "Cannot write to save folder " + dir.path().string() + ": Permission denied (os error 13)");
}

TEST(CheckSaveFolder, FolderWithoutWritePermissionOnDisk) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes through permission bits; covered by the injected EACCES";
    TempDir dir;
    fakes::FakeSystem system;
    std::filesystem::create_directory(dir / "ro");
    // Read and execute let the owner list and enter the folder, so it is found to exist and only
    // creating a file in it fails. Without execute the lookup of names inside would fail too.
    std::filesystem::permissions(dir / "ro",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto result = check_save_folder(dir / "ro", system, linux_backend::posix_file_ops());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "Cannot write to save folder " + (dir / "ro").string() + ": " + os_error_text(EACCES));
}

TEST(CheckSaveFolder, ProbeThatCannotBeDeletedIsIgnored) {
    TempDir dir;
    fakes::FakeSystem system;
    fakes::FaultyFileOps ops{linux_backend::posix_file_ops()};
    ops.fail(FileOp::Remove, 1, EBUSY);
    // Creating the probe has already shown that the folder is writable, so a failed delete does
    // not change the answer; the file just stays behind.
    EXPECT_TRUE(check_save_folder(dir.path(), system, ops));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{".tavelmorn-probe-4242"});
}

}  // namespace
}  // namespace tavelmorn
