// The zone identifier of local time as the C library finds its zone: TZ in its forms, then the
// system's /etc/localtime and /etc/timezone, each case on a small system tree of its own.
#include "platform/linux/posix_time_zone.h"

#include <gtest/gtest.h>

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

// The smallest zone file the C library takes: version 2, one local time type ("UTC", offset 0) in
// both the 32-bit and the 64-bit block, and the footer's rule.
std::string tzif_block(char version) {
    std::string header = std::string("TZif") + version + std::string(15, '\0');
    // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    for (const int count : {0, 0, 0, 0, 1, 4})
        header += std::string{'\0', '\0', '\0', static_cast<char>(count)};
    return header + std::string(6, '\0') + std::string("UTC", 4);
}
const std::string k_tzif = tzif_block('2') + tzif_block('2') + "\nUTC0\n";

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
                 Files{{"usr/share/zoneinfo/Europe/Paris", tzif_block('\0')}},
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

}  // namespace
}  // namespace tavelmorn::linux_backend
