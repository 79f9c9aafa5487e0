#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavelmorn {

// A semantic version (major.minor.patch, optional pre-release and build parts) with the ordering
// of semver 2.0.0: build metadata is ignored, a pre-release sorts before its release.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;
    std::string build;

    std::string to_string() const;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tavelmorn
