/*
 * Declares the Linux answers to the System interface; the class adds no fields of its own, and
 * apart from the fixed os_name its methods ask the system on every call.
 */
#pragma once

#include "platform/system.h"

namespace tavelmorn::linux_backend {

class LinuxSystem final : public System {
  public:
    std::uint32_t current_process_id() const override;
    std::string os_name() const override { return "linux"; }
    std::string os_version() const override;
    std::expected<std::string, std::string> timezone_id() const override;
    std::int64_t utc_offset_seconds_now() const override;
    bool secure_random(std::span<std::uint8_t> out) override;
    std::optional<std::string> process_image_path(std::uint32_t pid) const override;
};

}  // namespace tavelmorn::linux_backend
