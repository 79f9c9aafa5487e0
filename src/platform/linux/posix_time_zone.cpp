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

// Why bytes are no zone file the C library takes, none when they are one: a TZif header ("TZif", a
// version, six counts) and the data that its counts declare, for the 32-bit block and, from
// version 2 on, for the 64-bit block after it. The C library reads a file that falls short of this
// as no zone at all, so that a name in the zone folder that is no zone file (zone1970.tab,
// tzdata.zi) or one cut short is a rule to it, whatever its name says.
std::optional<std::string> tzif_problem(std::string_view bytes) {
    constexpr std::size_t k_header_bytes = 44;
    if (!bytes.starts_with("TZif")) return "holds no TZif data";
    std::size_t at = 0;
    for (const std::size_t time_bytes : {std::size_t{4}, std::size_t{8}}) {
        if (bytes.size() - at < k_header_bytes) return "is cut short";
        if (bytes.substr(at, 4) != "TZif") return "holds no TZif data";
        const char version = bytes[at + 4];
        const std::uint64_t ut_flags = big_endian_u32(bytes, at + 20);
        const std::uint64_t std_flags = big_endian_u32(bytes, at + 24);
        const std::uint64_t leaps = big_endian_u32(bytes, at + 28);
        const std::uint64_t times = big_endian_u32(bytes, at + 32);
        const std::uint64_t types = big_endian_u32(bytes, at + 36);
        const std::uint64_t chars = big_endian_u32(bytes, at + 40);
        const std::uint64_t data =
            times * (time_bytes + 1) + types * 6 + chars + leaps * (time_bytes + 4) + std_flags + ut_flags;
        at += k_header_bytes;
        if (bytes.size() - at < data) return "is cut short";
        at += static_cast<std::size_t>(data);
        if (version == '\0') break;
    }
    return std::nullopt;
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
