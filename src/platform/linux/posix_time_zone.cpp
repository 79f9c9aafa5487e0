#include "platform/linux/posix_time_zone.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "platform/linux/posix_file_ops.h"
#include "record/file_io.h"

namespace tavelmorn::linux_backend {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_zoneinfo = "zoneinfo/";
constexpr std::string_view k_default_zone_folder = "/usr/share/zoneinfo";
constexpr std::string_view k_system_zone_file = "/etc/localtime";
constexpr std::string_view k_system_zone_name_file = "/etc/timezone";
// The file holds one name; anything longer is no such file.
constexpr std::size_t k_zone_name_file_max_bytes = 4096;
// The largest zone files hold a few kilobytes; a file far beyond that is no zone file.
constexpr std::size_t k_zone_file_max_bytes = 1u << 20;

fs::path under_root(const TimeZoneSources& sources, const fs::path& path) {
    if (sources.root.empty()) return path;
    return sources.root / path.relative_path();
}

std::string_view without_variant_folder(std::string_view name) {
    for (const std::string_view folder : {std::string_view("posix/"), std::string_view("right/")}) {
        if (name.starts_with(folder)) return name.substr(folder.size());
    }
    return name;
}

// Zone identifiers are relative names without "." or ".." steps; a name that climbs out of the
// zone folder names some other file.
bool is_zone_name(std::string_view name) {
    if (name.empty() || name.starts_with('/')) return false;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view step = name.substr(start, end - start);
        if (step.empty() || step == "." || step == "..") return false;
        start = end + 1;
    }
    return true;
}

// The zone of a path below a zoneinfo folder, none elsewhere.
std::optional<std::string> zone_of_path(const fs::path& path) {
    const std::string text = path.lexically_normal().generic_string();
    const auto at = text.rfind(k_zoneinfo);
    if (at == std::string::npos) return std::nullopt;
    const std::string_view name =
        without_variant_folder(std::string_view(text).substr(at + k_zoneinfo.size()));
    if (!is_zone_name(name)) return std::nullopt;
    return std::string(name);
}

// The zone that /etc/timezone names: its first line without the blanks around it.
std::expected<std::string, std::string> zone_named_by_the_system(const TimeZoneSources& sources) {
    const auto text = read_whole_file(under_root(sources, k_system_zone_name_file),
                                      k_zone_name_file_max_bytes, posix_file_ops());
    if (!text) return std::unexpected(fmt::format("{}: {}", k_system_zone_name_file, text.error().text()));
    std::string_view name(*text);
    name = name.substr(0, name.find('\n'));
    constexpr std::string_view k_blanks = " \t\r";
    const auto first = name.find_first_not_of(k_blanks);
    name = first == std::string_view::npos ? std::string_view() : name.substr(first);
    name = name.substr(0, name.find_last_not_of(k_blanks) + 1);
    name = without_variant_folder(name);
    if (!is_zone_name(name)) return std::unexpected(fmt::format("{} names no zone", k_system_zone_name_file));
    return std::string(name);
}

// The path and the targets of the links it leads through, up to the regular file at the end; the
// links are followed below the sources' root, as the C library follows them from "/".
std::expected<std::vector<fs::path>, std::string> links_to_file(const TimeZoneSources& sources,
                                                                const fs::path& path) {
    constexpr std::size_t k_max_links = 40;  // the kernel's own limit
    std::vector<fs::path> chain{path};
    for (;;) {
        const fs::path& current = chain.back();
        std::error_code error;
        const fs::file_status status = fs::symlink_status(under_root(sources, current), error);
        if (error)
            return std::unexpected(fmt::format("{}: {}", current.string(), os_error_text(error.value())));
        if (fs::is_regular_file(status)) return chain;
        if (!fs::is_symlink(status)) return std::unexpected(fmt::format("{} is no file", current.string()));
        if (chain.size() > k_max_links) {
            return std::unexpected(fmt::format("{}: {}", path.string(), os_error_text(ELOOP)));
        }
        const fs::path target = fs::read_symlink(under_root(sources, current), error);
        if (error)
            return std::unexpected(fmt::format("{}: {}", current.string(), os_error_text(error.value())));
        chain.push_back((target.is_absolute() ? target : current.parent_path() / target).lexically_normal());
    }
}

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The counts of a TZif header: "TZif", a version byte, 15 reserved bytes, then six big-endian counts.
struct TzifCounts {
    char version = '\0';
    std::uint64_t ut_flags = 0, std_flags = 0, leaps = 0, times = 0, types = 0, chars = 0;

    // The bytes of the data block after the header, with transition times of time_bytes each.
    std::uint64_t data_bytes(std::size_t time_bytes) const {
        return times * (time_bytes + 1) + types * 6 + chars + leaps * (time_bytes + 4) + std_flags + ut_flags;
    }
};
constexpr std::size_t k_tzif_header_bytes = 44;

std::expected<TzifCounts, std::string> tzif_header(std::string_view bytes, std::size_t at) {
    if (bytes.size() - at < k_tzif_header_bytes) return std::unexpected("is cut short");
    if (bytes.substr(at, 4) != "TZif") return std::unexpected("holds no TZif data");
    TzifCounts counts;
    counts.version = bytes[at + 4];
    counts.ut_flags = big_endian_u32(bytes, at + 20);
    counts.std_flags = big_endian_u32(bytes, at + 24);
    counts.leaps = big_endian_u32(bytes, at + 28);
    counts.times = big_endian_u32(bytes, at + 32);
    counts.types = big_endian_u32(bytes, at + 36);
    counts.chars = big_endian_u32(bytes, at + 40);
    if (counts.std_flags > counts.types || counts.ut_flags > counts.types)
        return std::unexpected("has more standard or UT flags than local time types");
    return counts;
}

// The values that the C library checks in the block it reads: every transition names a local time
// type that exists, and every type has a daylight flag of 0 or 1 and an abbreviation inside the
// abbreviation characters.
std::optional<std::string> tzif_block_problem(std::string_view block, const TzifCounts& counts,
                                              std::size_t time_bytes) {
    const std::size_t type_indices = static_cast<std::size_t>(counts.times * time_bytes);
    for (std::size_t i = 0; i < counts.times; ++i) {
        if (static_cast<std::uint8_t>(block[type_indices + i]) >= counts.types)
            return "names a local time type it does not have";
    }
    const std::size_t types = type_indices + static_cast<std::size_t>(counts.times);
    for (std::size_t i = 0; i < counts.types; ++i) {
        const std::size_t type = types + i * 6;
        if (static_cast<std::uint8_t>(block[type + 4]) > 1) return "has a daylight flag other than 0 or 1";
        if (static_cast<std::uint8_t>(block[type + 5]) > counts.chars)
            return "has an abbreviation outside its characters";
    }
    return std::nullopt;
}

// Why bytes are no zone file the C library takes, none when they are one, by the library's own
// rules: a TZif header whose flag counts are at most its type count, and the data its counts
// declare. From version 2 on the library skips the 32-bit block and reads the 64-bit one after it,
// whose header must be just as sound, and then needs the footer after it: a newline and at least one
// byte more. It reads a file that falls short of this as no zone at all, so that a name in the zone
// folder that is no zone file (zone1970.tab, tzdata.zi), one cut short or one otherwise unsound is a
// rule to it, whatever its name says.
std::optional<std::string> tzif_problem(std::string_view bytes) {
    constexpr std::size_t k_footer_min_bytes = 2;
    if (!bytes.starts_with("TZif")) return "holds no TZif data";
    auto counts = tzif_header(bytes, 0);
    if (!counts) return counts.error();
    std::size_t at = k_tzif_header_bytes;
    std::size_t time_bytes = 4;
    // The first header's version decides; the second header's version byte is not read.
    const bool has_64_bit_block = counts->version != '\0';
    if (has_64_bit_block) {
        const std::uint64_t skipped = counts->data_bytes(time_bytes);
        if (bytes.size() - at < skipped) return "is cut short";
        at += static_cast<std::size_t>(skipped);
        counts = tzif_header(bytes, at);
        if (!counts) return counts.error();
        at += k_tzif_header_bytes;
        time_bytes = 8;
    }
    const std::uint64_t data = counts->data_bytes(time_bytes);
    if (bytes.size() - at < data) return "is cut short";
    if (has_64_bit_block && bytes.size() - at - data < k_footer_min_bytes) return "has no footer";
    return tzif_block_problem(bytes.substr(at, static_cast<std::size_t>(data)), *counts, time_bytes);
}

// The path's chain of links, once the file at its end is a zone file.
std::expected<std::vector<fs::path>, std::string> links_to_zone_file(const TimeZoneSources& sources,
                                                                     const fs::path& path) {
    auto chain = links_to_file(sources, path);
    if (!chain) return chain;
    const auto bytes =
        read_whole_file(under_root(sources, chain->back()), k_zone_file_max_bytes, posix_file_ops());
    if (!bytes) return std::unexpected(fmt::format("{}: {}", chain->back().string(), bytes.error().text()));
    if (const auto problem = tzif_problem(*bytes))
        return std::unexpected(fmt::format("{} {}: no zone file", chain->back().string(), *problem));
    return chain;
}

// The zone of a zone file given by its path: the part of the path, or else of a link's target, below
// a zoneinfo folder. The system's own file may be a plain copy, whose name /etc/timezone keeps.
std::expected<std::string, std::string> zone_of_file(const TimeZoneSources& sources, const fs::path& path) {
    // Where no file is, the C library finds no zone either and keeps to UTC.
    const auto chain = links_to_zone_file(sources, path);
    if (!chain) return std::unexpected(chain.error());
    for (const fs::path& step : *chain) {
        if (auto zone = zone_of_path(step)) return *std::move(zone);
    }
    if (path.lexically_normal() == k_system_zone_file) return zone_named_by_the_system(sources);
    return std::unexpected(fmt::format("{} lies in no zoneinfo folder", path.string()));
}

}  // namespace

std::expected<std::string, std::string> time_zone_identifier(const TimeZoneSources& sources) {
    if (!sources.tz) return zone_of_file(sources, k_system_zone_file);
    std::string_view value(*sources.tz);
    if (value.starts_with(':')) value.remove_prefix(1);
    // An empty TZ is not an unset one: the C library then keeps to UTC, whatever /etc/localtime says.
    if (value.empty()) return std::string("UTC");
    if (value.starts_with('/')) return zone_of_file(sources, fs::path(value));
    // The C library reads TZ as a file of the zone folder first and as a rule only when there is
    // none, so "EST5EDT" is the zone of that name and "CET-1CEST" is a rule.
    const std::string_view folder =
        sources.tzdir && !sources.tzdir->empty() ? std::string_view(*sources.tzdir) : k_default_zone_folder;
    if (is_zone_name(value) && links_to_zone_file(sources, fs::path(folder) / value)) {
        return std::string(without_variant_folder(value));
    }
    return std::unexpected(
        fmt::format("TZ {} names no zone file of {}: a rule without a zone name", value, folder));
}

TimeZoneSources process_time_zone_sources() {
    TimeZoneSources sources;
    if (const char* tz = std::getenv("TZ")) sources.tz = tz;
    if (const char* tzdir = std::getenv("TZDIR")) sources.tzdir = tzdir;
    return sources;
}

}  // namespace tavelmorn::linux_backend
