#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tavelmorn {

// What the program asks of the operating system itself: who it is, which system it runs on,
// the local time zone and a secure random source.
class System {
  public:
    virtual ~System() = default;

    virtual std::uint32_t current_process_id() const = 0;
    // The value of the record's client.os: "linux" here, "windows" there.
    virtual std::string os_name() const = 0;
    // Major, minor and build/patch number joined by ".", "0.0.0" when unreadable.
    virtual std::string os_version() const = 0;
    // The system's time-zone identifier (for example "Europe/Berlin"), or why there is none: the system
    // error text, or what stands in place of a zone (a rule of its own, a file outside the zone folders).
    virtual std::expected<std::string, std::string> timezone_id() const = 0;
    // Local time minus UTC, in seconds, under the rules in effect right now (daylight saving included).
    virtual std::int64_t utc_offset_seconds_now() const = 0;
    // Fills the buffer from a cryptographically secure source; false when the source failed.
    virtual bool secure_random(std::span<std::uint8_t> out) = 0;
    // The full path of a process's executable image, or none when it cannot be read.
    virtual std::optional<std::string> process_image_path(std::uint32_t pid) const = 0;
};

}  // namespace tavelmorn
