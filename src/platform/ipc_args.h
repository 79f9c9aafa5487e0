#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image/geometry.h"
#include "platform/ipc.h"

namespace tavelmorn {

// Reads the named arguments of one call, in the order a command asks for them. Every failure is
// the shell's argument error "invalid args `{}` for command `{}`: {}"; extra members are ignored.
class IpcArgs {
  public:
    explicit IpcArgs(const IpcCall& call);

    // The member's JSON value: fails for a raw body, a body that is no JSON object, a missing key.
    std::expected<const nlohmann::json*, std::string> value(const std::string& key) const;
    // An integer from 0 to 2^64 - 1; a negative or fractional number is refused.
    std::expected<std::uint64_t, std::string> u64(const std::string& key) const;
    std::expected<std::string, std::string> text(const std::string& key) const;
    // An array of exactly two JSON numbers.
    std::expected<std::pair<double, double>, std::string> number_pair(const std::string& key) const;
    // An array of arrays [x, y, w, h], each an integer from 0 to 4294967295.
    std::expected<std::vector<HighlightRect>, std::string> rects(const std::string& key) const;

    // The argument error for a key with a reason.
    std::string error(const std::string& key, const std::string& reason) const;

  private:
    const IpcCall& m_call;
    std::optional<nlohmann::json> m_object;
    std::string m_parse_error;
};

// "integer `-1`", "floating point `1.5`", "string \"a\"", ...: how a reason names a JSON value.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace tavelmorn
