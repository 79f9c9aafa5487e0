#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace tavelmorn {

// The machine and program that took a capture.
struct Client {
    // "linux" here, "windows" there: the backend names its platform.
    std::string os;
    // Major, minor and build/patch number joined by ".".
    std::string os_version;
    std::string app_name;
    std::string app_version;
    // The system's time-zone identifier; empty when it cannot be read.
    std::string timezone;
    // Minutes to add to local time to get UTC: UTC+01:00 gives -60.
    std::int32_t timezone_offset_minutes = 0;

    bool operator==(const Client&) const = default;
};

// The system's time-zone identifier, or the system's error text.
std::expected<std::string, std::string> timezone_id(const System& system);

// The client block as it stands now. Never fails: an unreadable time zone gives the empty text.
Client client_info(const System& system, std::string_view product_name, std::string_view version);

}  // namespace tavelmorn
