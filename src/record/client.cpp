#include "record/client.h"

#include "platform/process_info.h"

namespace tavelmorn {

std::expected<std::string, std::string> timezone_id(const System& system) {
    return system.timezone_id();
}

Client client_info(const System& system, std::string_view product_name, std::string_view version) {
    const std::int64_t offset_seconds = system.utc_offset_seconds_now();
    Client client;
    client.os = system.os_name();
    client.os_version = system.os_version();
    client.app_name = std::string(product_name);
    client.app_version = std::string(version);
    // The identifier may come from the environment, which holds any bytes; the record holds UTF-8.
    client.timezone = lossy_utf8(timezone_id(system).value_or(std::string()));
    // C++ division truncates toward zero, as the offset rule asks.
    client.timezone_offset_minutes = static_cast<std::int32_t>(-offset_seconds / 60);
    return client;
}

}  // namespace tavelmorn
