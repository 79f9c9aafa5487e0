#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/system.h"

namespace tavelmorn::linux_backend {

// Fills the buffer from the kernel's secure random source; false when it failed (errno says why).
bool fill_secure_random(std::span<std::uint8_t> out);

class LinuxSystem final : public System {
  public:
    LinuxSystem();

    std::uint32_t current_process_id() const override;
    std::string os_name() const override { return "linux"; }
    std::string os_version() const override;
    std::expected<std::string, std::string> timezone_id() const override;
    std::int64_t utc_offset_seconds_now() const override;
    bool secure_random(std::span<std::uint8_t> out) override;
    std::optional<std::string> process_image_path(std::uint32_t pid) const override;

  private:
    // The C library reads the zone of a set TZ once for each text of it: while TZ keeps its text,
    // tzset keeps the zone it read then, even where TZ names a link that now leads to another zone
    // (":/etc/localtime" and a timedatectl later). So the identifier of a set TZ is the one found
    // when the C library first read that text, which the program's start and every capture's
    // offset make it do; an unset TZ has the C library look at /etc/localtime again each time.
    struct ZoneAsRead {
        std::string tz;  // TZ without its leading ":", as the C library compares it
        std::expected<std::string, std::string> identifier;
    };
    mutable std::mutex m_zone_mutex;
    mutable std::optional<ZoneAsRead> m_zone_as_read;
};

}  // namespace tavelmorn::linux_backend
