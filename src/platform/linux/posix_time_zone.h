#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavelmorn::linux_backend {

// What the C library reads to find the zone of local time: TZ and TZDIR as the process has them
// (none when unset) and the files below `root`, which stands for "/" (empty: the real one).
struct TimeZoneSources {
    std::optional<std::string> tz;
    std::optional<std::string> tzdir;
    std::filesystem::path root;
};

// The identifier of the zone that local time follows ("Europe/Berlin"), taken from the zone file
// that the C library reads, so that it never names another zone than the one the offset comes from:
// - TZ, a leading ":" dropped, names a zone file of the zone folder ($TZDIR, else
//   /usr/share/zoneinfo) and is the identifier itself, or gives the file's path, whose part below a
//   zoneinfo folder (or that of its link target) is the identifier;
// - a zone file is one that the C library reads as such: TZif data, whole as its header declares it;
// - an empty TZ means UTC;
// - without TZ the file is /etc/localtime; a plain copy there has its name in /etc/timezone.
// The "posix/" and "right/" folders hold the same zones (right/ counting leap seconds), so a name
// below them is the zone's own. A TZ that names no zone file is a rule of its own ("CET-1CEST",
// "<+03>-3", "zone1970.tab") and has no identifier, nor has a file outside a zoneinfo folder: the
// error says why.
std::expected<std::string, std::string> time_zone_identifier(const TimeZoneSources& sources);

// TZ and TZDIR of this process, on the real file system.
TimeZoneSources process_time_zone_sources();

}  // namespace tavelmorn::linux_backend
