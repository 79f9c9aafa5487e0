#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavelmorn {

// One request to a custom URI scheme, e.g. "shot://localhost/frozen-0?x".
struct SchemeRequest {
    std::string method = "GET";
    // The address's path as sent, not percent-decoded, with its leading "/" (may be empty).
    std::string path;
    // The query without its "?", empty when there is none.
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

struct SchemeResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    static SchemeResponse not_found() { return {404, {}, {}}; }
    bool operator==(const SchemeResponse&) const = default;
};

// Answers one scheme request exactly once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

}  // namespace tavelmorn
