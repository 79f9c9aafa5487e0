#pragma once

#include <map>

#include "platform/system.h"

namespace tavelmorn::fakes {

// Fixed answers that a test sets as it needs; random bytes come from a counter unless a test
// scripts them or makes the source fail.
class FakeSystem final : public System {
  public:
    std::uint32_t pid = 4242;
    std::string os = "linux";
    std::string version = "6.1.0";
    std::expected<std::string, std::string> timezone = std::string("Europe/Berlin");
    std::int64_t offset_seconds = 3600;
    bool random_fails = false;
    std::uint8_t next_random = 0;
    std::map<std::uint32_t, std::string> image_paths;

    std::uint32_t current_process_id() const override { return pid; }
    std::string os_name() const override { return os; }
    std::string os_version() const override { return version; }
    std::expected<std::string, std::string> timezone_id() const override { return timezone; }
    std::int64_t utc_offset_seconds_now() const override { return offset_seconds; }
    bool secure_random(std::span<std::uint8_t> out) override {
        if (random_fails) return false;
        for (auto& b : out) b = next_random++;
        return true;
    }
    std::optional<std::string> process_image_path(std::uint32_t p) const override {
        auto it = image_paths.find(p);
        if (it == image_paths.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace tavelmorn::fakes
