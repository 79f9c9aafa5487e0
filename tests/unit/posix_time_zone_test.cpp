// The zone identifier of local time as the C library finds its zone: TZ in its forms, then the
// system's /etc/localtime and /etc/timezone, each case on a small system tree of its own.
#include "platform/linux/posix_time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace tavelmorn::linux_backend {
namespace {

namespace fs = std::filesystem;

// Zone files of every tree: a few zones, their posix/ and right/ variants, a legacy zone whose
// name reads like a rule, and zone files outside any zoneinfo folder.
const char* const k_zone_files[] = {
    "usr/share/zoneinfo/Europe/Berlin",
    "usr/share/zoneinfo/Asia/Tokyo",
    "usr/share/zoneinfo/UTC",
    "usr/share/zoneinfo/EST5EDT",
    "usr/share/zoneinfo/posix/Europe/Berlin",
    "usr/share/zoneinfo/right/Europe/Berlin",
    "opt/zones/berlin",
    "opt/tz/America/Lima",
};

// One block of a zone file: its header and the data its counts declare, with one local time type
// and at most one transition. The defaults make the smallest block the C library takes.
struct TzifBlock {
    char version = '2';
    std::size_t time_bytes = 4;  // 8 in the second block of a version 2 or later file
    std::int32_t offset = 0;
    std::uint8_t std_flags = 0;  // counted in the header and written
    std::uint8_t ut_flags = 0;
    std::uint8_t daylight = 0;
    std::uint8_t abbreviation = 0;                             // index into "UTC\0"
    std::optional<std::uint8_t> transition_to = std::nullopt;  // a transition at time 0 to this type

    std::string bytes() const {
        const auto u32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        };
        const std::uint32_t times = transition_to ? 1 : 0;
        std::string block = std::string("TZif") + version + std::string(15, '\0');
        // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
        for (const std::uint32_t count :
             {std::uint32_t{ut_flags}, std::uint32_t{std_flags}, 0u, times, 1u, 4u})
            block += u32(count);
        if (transition_to) block += std::string(time_bytes, '\0') + static_cast<char>(*transition_to);
        block += u32(static_cast<std::uint32_t>(offset)) + static_cast<char>(daylight) +
                 static_cast<char>(abbreviation);
        return block + std::string("UTC", 4) + std::string(std_flags + ut_flags, '\0');
    }
};

// A version 2 zone file: the 32-bit block, the 64-bit block and the footer's rule.
std::string tzif_file(TzifBlock first, TzifBlock second, std::string_view footer = "\nUTC0\n") {
    second.time_bytes = 8;
    return first.bytes() + second.bytes() + std::string(footer);
}
const std::string k_tzif = tzif_file({}, {});

using Files = std::vector<std::pair<std::string, std::string>>;

struct ZoneCase {
    const char* label;
    std::optional<std::string> tz;
    Files links;           // path below the root, link target as written
    Files texts;           // path below the root, content
    std::string expected;  // empty: no identifier
    std::optional<std::string> tzdir = std::nullopt;
};

void make_parent(const fs::path& path) {
    fs::create_directories(path.parent_path());
}

class ZoneIdentifier : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneIdentifier, IsTheNameOfTheZoneFileThatLocalTimeFollowsOrNone) {
    const ZoneCase& c = GetParam();
    const testing::TempDir root;
    for (const char* zone : k_zone_files) {
        make_parent(root / zone);
        testing::write_file(root / zone, k_tzif);
    }
    for (const auto& [path, target] : c.links) {
        make_parent(root / path);
        fs::create_symlink(target, root / path);
    }
    for (const auto& [path, text] : c.texts) {
        make_parent(root / path);
        testing::write_file(root / path, text);
    }

    // Absolute link targets lead into the tree, never to the zones of the machine running the test.
    const auto zone = time_zone_identifier(TimeZoneSources{c.tz, c.tzdir, root.path()});
    if (c.expected.empty()) {
        ASSERT_FALSE(zone.has_value()) << *zone;
        EXPECT_FALSE(zone.error().empty());
    } else {
        ASSERT_TRUE(zone.has_value()) << zone.error();
        EXPECT_EQ(*zone, c.expected);
    }
}

// The system zone of the trees that have one, which a TZ must override.
const Files k_system_in_tokyo{{"etc/localtime", "/usr/share/zoneinfo/Asia/Tokyo"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneIdentifier,
    ::testing::Values(
        // TZ names a zone of the zone folder.
        ZoneCase{"colon_name", ":Europe/Berlin", k_system_in_tokyo, {}, "Europe/Berlin"},
        ZoneCase{"plain_name", "Europe/Berlin", k_system_in_tokyo, {}, "Europe/Berlin"},
        ZoneCase{"plain_utc", "UTC", {}, {}, "UTC"},
        ZoneCase{"zone_whose_name_reads_like_a_rule", "EST5EDT", {}, {}, "EST5EDT"},
        ZoneCase{"name_below_right", "right/Europe/Berlin", {}, {}, "Europe/Berlin"},
        ZoneCase{"name_in_tzdir", "America/Lima", {}, {}, "America/Lima", "/opt/tz"},
        ZoneCase{"empty_tzdir_is_the_default_folder", "Asia/Tokyo", {}, {}, "Asia/Tokyo", ""},
        // TZ gives a zone file by its path.
        ZoneCase{"path", "/usr/share/zoneinfo/Europe/Berlin", k_system_in_tokyo, {}, "Europe/Berlin"},
        ZoneCase{"colon_path", ":/usr/share/zoneinfo/Asia/Tokyo", {}, {}, "Asia/Tokyo"},
        ZoneCase{"path_below_posix", "/usr/share/zoneinfo/posix/Europe/Berlin", {}, {}, "Europe/Berlin"},
        ZoneCase{"path_of_a_link_into_zoneinfo", ":/etc/localtime", k_system_in_tokyo, {}, "Asia/Tokyo"},
        ZoneCase{"path_outside_zoneinfo", "/opt/zones/berlin", {}, {}, ""},
        ZoneCase{"path_to_no_file", "/usr/share/zoneinfo/Mars/Olympus", {}, {}, ""},
        // TZ that names no zone file is a rule of its own, with no zone to name.
        ZoneCase{"rule", "CET-1CEST", k_system_in_tokyo, {}, ""},
        ZoneCase{"rule_with_change_dates", "EST5EDT,M3.2.0,M11.1.0", k_system_in_tokyo, {}, ""},
        ZoneCase{"rule_with_quoted_name", "<+03>-3", k_system_in_tokyo, {}, ""},
        ZoneCase{"unknown_name", "Mars/Olympus", {}, {}, ""},
        // A file of the zone folder that the C library cannot read as a zone is no zone either.
        ZoneCase{"table_of_the_zone_folder",
                 "zone1970.tab",
                 {},
                 Files{{"usr/share/zoneinfo/zone1970.tab", "#country-\nDE\t+5230+01322\tEurope/Berlin\n"}},
                 ""},
        ZoneCase{"empty_file", "Europe/Paris", {}, Files{{"usr/share/zoneinfo/Europe/Paris", ""}}, ""},
        ZoneCase{"file_cut_in_its_header",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", k_tzif.substr(0, 30)}},
                 ""},
        ZoneCase{"file_cut_in_its_data",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", k_tzif.substr(0, 50)}},
                 ""},
        ZoneCase{"file_cut_in_its_second_block",
                 "/usr/share/zoneinfo/Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", k_tzif.substr(0, 70)}},
                 ""},
        ZoneCase{"version_one_file_without_a_second_block",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", TzifBlock{.version = '\0'}.bytes()}},
                 "Europe/Paris"},
        ZoneCase{"file_cut_before_its_footer",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", tzif_file({}, {}, "")}},
                 ""},
        ZoneCase{"footer_of_a_lone_newline",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", tzif_file({}, {}, "\n")}},
                 ""},
        ZoneCase{"footer_of_two_newlines_holds_no_rule_but_is_one",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", tzif_file({}, {}, "\n\n")}},
                 "Europe/Paris"},
        ZoneCase{"standard_flags_above_the_type_count",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", tzif_file({.std_flags = 2}, {.std_flags = 2})}},
                 ""},
        ZoneCase{"ut_flags_above_the_type_count_in_the_skipped_block",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris", tzif_file({.ut_flags = 2}, {})}},
                 ""},
        ZoneCase{
            "ut_flags_above_the_type_count_in_a_version_one_file",
            "Europe/Paris",
            {},
            Files{{"usr/share/zoneinfo/Europe/Paris", TzifBlock{.version = '\0', .ut_flags = 2}.bytes()}},
            ""},
        ZoneCase{"flags_as_many_as_types",
                 "Europe/Paris",
                 {},
                 Files{{"usr/share/zoneinfo/Europe/Paris",
                        tzif_file({.std_flags = 1, .ut_flags = 1}, {.std_flags = 1, .ut_flags = 1})}},
                 "Europe/Paris"},
        ZoneCase{"localtime_copy_that_is_no_zone_file",
                 std::nullopt,
                 {},
                 Files{{"etc/localtime", "Europe/Berlin\n"}, {"etc/timezone", "Europe/Berlin\n"}},
                 ""},
        ZoneCase{"localtime_link_to_a_table", std::nullopt,
                 Files{{"etc/localtime", "/usr/share/zoneinfo/zone.tab"}},
                 Files{{"usr/share/zoneinfo/zone.tab", "DE\t+5230+01322\tEurope/Berlin\n"}}, ""},
        ZoneCase{"name_climbing_out_of_the_zone_folder", "../../../opt/zones/berlin", {}, {}, ""},
        ZoneCase{"name_in_the_default_folder_when_tzdir_is_set", "Europe/Berlin", {}, {}, "", "/opt/tz"},
        // An empty TZ is UTC, not the system's zone.
        ZoneCase{"empty", "", k_system_in_tokyo, {}, "UTC"},
        ZoneCase{"colon_only", ":", k_system_in_tokyo, {}, "UTC"},
        // Without TZ, the system's zone.
        ZoneCase{"localtime_links_by_absolute_path",
                 std::nullopt,
                 Files{{"etc/localtime", "/usr/share/zoneinfo/Europe/Berlin"}},
                 {},
                 "Europe/Berlin"},
        ZoneCase{"localtime_links_by_relative_path",
                 std::nullopt,
                 Files{{"etc/localtime", "../usr/share/zoneinfo/Asia/Tokyo"}},
                 {},
                 "Asia/Tokyo"},
        ZoneCase{"localtime_links_through_another_link",
                 std::nullopt,
                 Files{{"etc/localtime", "/etc/alternatives/zone"},
                       {"etc/alternatives/zone", "/usr/share/zoneinfo/Europe/Berlin"}},
                 {},
                 "Europe/Berlin"},
        ZoneCase{"link_wins_over_the_timezone_file", std::nullopt, k_system_in_tokyo,
                 Files{{"etc/timezone", "Europe/Berlin\n"}}, "Asia/Tokyo"},
        ZoneCase{"localtime_copy_named_by_the_timezone_file",
                 std::nullopt,
                 {},
                 Files{{"etc/localtime", k_tzif}, {"etc/timezone", "Europe/Berlin\n"}},
                 "Europe/Berlin"},
        ZoneCase{"timezone_file_first_line_trimmed",
                 std::nullopt,
                 {},
                 Files{{"etc/localtime", k_tzif}, {"etc/timezone", " \tAsia/Tokyo \r\nEurope/Berlin\n"}},
                 "Asia/Tokyo"},
        ZoneCase{"link_outside_zoneinfo_named_by_the_timezone_file", std::nullopt,
                 Files{{"etc/localtime", "/opt/zones/berlin"}}, Files{{"etc/timezone", "Europe/Berlin"}},
                 "Europe/Berlin"},
        ZoneCase{
            "localtime_copy_without_timezone_file", std::nullopt, {}, Files{{"etc/localtime", k_tzif}}, ""},
        ZoneCase{"timezone_file_blank",
                 std::nullopt,
                 {},
                 Files{{"etc/localtime", k_tzif}, {"etc/timezone", " \n"}},
                 ""},
        // No zone file, so the C library keeps to UTC whatever else names a zone.
        ZoneCase{"localtime_link_to_no_file", std::nullopt,
                 Files{{"etc/localtime", "/usr/share/zoneinfo/Mars/Olympus"}},
                 Files{{"etc/timezone", "Europe/Berlin\n"}}, ""},
        ZoneCase{"timezone_file_without_localtime",
                 std::nullopt,
                 {},
                 Files{{"etc/timezone", "Europe/Berlin\n"}},
                 ""},
        ZoneCase{"links_in_a_loop", std::nullopt, Files{{"etc/localtime", "localtime"}}, {}, ""},
        ZoneCase{"nothing", std::nullopt, {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The identifier's reading of a zone file against the C library's own: each file, given to the C
// library by its path, is taken as a zone (local time then keeps its offset of one hour) or read as no
// zone (UTC), and the identifier names a zone for exactly the files it takes. The files differ from a
// sound one in one point each: the framing, the counts, or a value the library checks.
TEST(ZoneIdentifierAndTheCLibrary, NameAZoneForExactlyTheFilesTheLibraryTakes) {
    constexpr std::int32_t k_offset = 3600;
    const TzifBlock sound{.offset = k_offset};
    const auto with = [&](auto change) {
        TzifBlock block = sound;
        change(block);
        return block;
    };
    // The footer's rule keeps the hour too, for the times after the last transition.
    const auto file = [](const TzifBlock& first, const TzifBlock& second,
                         std::string_view footer = "\nUTC-1\n") { return tzif_file(first, second, footer); };
    struct FileCase {
        const char* label;
        std::string bytes;
        bool taken;
    };
    const FileCase cases[] = {
        {"sound", file(sound, sound), true},
        {"version_one", with([](TzifBlock& b) { b.version = '\0'; }).bytes(), true},
        {"version_one_with_bytes_after_it", with([](TzifBlock& b) { b.version = '\0'; }).bytes() + "\n",
         true},
        {"version_three",
         file(with([](TzifBlock& b) { b.version = '3'; }), with([](TzifBlock& b) { b.version = '3'; })),
         true},
        {"cut_in_the_skipped_block", file(sound, sound).substr(0, 50), false},
        {"cut_in_the_second_block", file(sound, sound).substr(0, 100), false},
        {"cut_before_the_footer", file(sound, sound, ""), false},
        {"footer_of_a_lone_newline", file(sound, sound, "\n"), false},
        {"footer_of_two_newlines", file(sound, sound, "\n\n"), true},
        {"footer_without_its_newline", file(sound, sound, "XX"), true},
        {"standard_flags_above_the_types", file(sound, with([](TzifBlock& b) { b.std_flags = 2; })), false},
        {"ut_flags_above_the_types_in_the_skipped_block",
         file(with([](TzifBlock& b) { b.ut_flags = 2; }), sound), false},
        {"flags_as_many_as_types", file(sound, with([](TzifBlock& b) { b.std_flags = b.ut_flags = 1; })),
         true},
        {"transition_to_a_type_it_has", file(sound, with([](TzifBlock& b) { b.transition_to = 0; })), true},
        {"transition_to_a_missing_type", file(sound, with([](TzifBlock& b) { b.transition_to = 1; })), false},
        {"transition_to_a_missing_type_in_the_skipped_block",
         file(with([](TzifBlock& b) { b.transition_to = 1; }), sound), true},
        {"daylight_flag_of_two", file(sound, with([](TzifBlock& b) { b.daylight = 2; })), false},
        {"abbreviation_at_the_end_of_its_characters",
         file(sound, with([](TzifBlock& b) { b.abbreviation = 4; })), true},
        {"abbreviation_past_its_characters", file(sound, with([](TzifBlock& b) { b.abbreviation = 5; })),
         false},
        {"version_one_abbreviation_past_its_characters", with([](TzifBlock& b) {
                                                             b.version = '\0';
                                                             b.abbreviation = 5;
                                                         }).bytes(),
         false},
    };
    const testing::TempDir root;
    const std::optional<std::string> tz_before =
        std::getenv("TZ") != nullptr ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = root / "zoneinfo" / "Test" / c.label;
        make_parent(path);
        testing::write_file(path, c.bytes);
        // Each file has a TZ text of its own: the C library reads no file again for the text it had.
        const std::string tz = testing::tz_naming_file(path);
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
        std::tm local{};
        const std::time_t at = 1'700'000'000;
        ASSERT_NE(::localtime_r(&at, &local), nullptr);
        const bool taken = local.tm_gmtoff == k_offset;
        EXPECT_EQ(taken, c.taken) << "the C library's offset: " << local.tm_gmtoff;
        const auto zone = time_zone_identifier(TimeZoneSources{tz, std::nullopt, {}});
        EXPECT_EQ(zone.has_value(), taken) << (zone ? *zone : zone.error());
        if (zone) {
            EXPECT_EQ(*zone, std::string("Test/") + c.label);
        }
    }
    if (tz_before)
        ::setenv("TZ", tz_before->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace tavelmorn::linux_backend
