/*
 * Parses the JSON argument object of a page's command call once, then reads typed values out of it
 * by key. Construction does not report a bad body: it keeps a message that the first lookup
 * returns. The typed readers all go through value(), which settles raw payloads, unusable bodies
 * and missing keys, and then check type, length and range themselves. Failures come back as text
 * naming the key and the command, with the offending JSON value described where there is one.
 */
#include "platform/ipc_args.h"

#include <fmt/format.h>

namespace tavelmorn {

// Strings and floating-point numbers are written with dump(), so they appear as JSON: the text abc
// gives string "abc", quotes included. Arrays and objects are named by kind only, which keeps
// their contents out of the message.
std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case nlohmann::json::value_t::string:
            return fmt::format("string {}", value.dump());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

IpcArgs::IpcArgs(const IpcCall& call) : m_call(call) {
    if (call.body.kind != IpcBodyKind::Json) return;
    const auto& bytes = call.body.bytes;
    // The final false turns exceptions off, so malformed text yields a discarded value, tested
    // next.
    nlohmann::json parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) {
        m_parse_error = "the argument body is not valid JSON";
    } else if (!parsed.is_object()) {
        m_parse_error =
            fmt::format("invalid type: {}, expected an argument object", describe_json_value(parsed));
    } else {
        m_object = std::move(parsed);
    }
}

std::string IpcArgs::error(const std::string& key, const std::string& reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_call.command, reason);
}

std::expected<const nlohmann::json*, std::string> IpcArgs::value(const std::string& key) const {
    // Must come before the m_object test: for a raw body the constructor returns early, leaving
    // neither an object nor a parse message to report.
    if (m_call.body.kind == IpcBodyKind::Raw) {
        return std::unexpected(error(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             m_call.command, key)));
    }
    if (!m_object) return std::unexpected(error(key, m_parse_error));
    auto it = m_object->find(key);
    if (it == m_object->end()) {
        return std::unexpected(
            error(key, fmt::format("command {} missing required key {}", m_call.command, key)));
    }
    // Points into m_object, so it must not outlive this IpcArgs. A key that is present with null
    // also gets here and is left to the typed reader to refuse.
    return &*it;
}

std::expected<std::uint64_t, std::string> IpcArgs::u64(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    const nlohmann::json& j = **v;
    // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
    // both kinds, so this test goes first. 5 is returned, -5 is an invalid value, and 5.0 is an
    // invalid type because it is stored as floating point.
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer()) {
        return std::unexpected(
            error(key, fmt::format("invalid value: {}, expected u64", describe_json_value(j))));
    }
    return std::unexpected(error(key, fmt::format("invalid type: {}, expected u64", describe_json_value(j))));
}

std::expected<std::string, std::string> IpcArgs::text(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) {
        return std::unexpected(
            error(key, fmt::format("invalid type: {}, expected a string", describe_json_value(**v))));
    }
    return (*v)->get<std::string>();
}

std::expected<std::pair<double, double>, std::string> IpcArgs::number_pair(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    const nlohmann::json& j = **v;
    if (!j.is_array()) {
        return std::unexpected(
            error(key, fmt::format("invalid type: {}, expected a tuple of size 2", describe_json_value(j))));
    }
    if (j.size() != 2) {
        return std::unexpected(
            error(key, fmt::format("invalid length {}, expected a tuple of size 2", j.size())));
    }
    // Integers pass as well as fractions and are converted to double below, so [1, 2.5] gives 1.0
    // and 2.5.
    for (const auto& element : j) {
        if (!element.is_number()) {
            return std::unexpected(
                error(key, fmt::format("invalid type: {}, expected f64", describe_json_value(element))));
        }
    }
    return std::pair{j[0].get<double>(), j[1].get<double>()};
}

std::expected<std::vector<HighlightRect>, std::string> IpcArgs::rects(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    const nlohmann::json& j = **v;
    if (!j.is_array()) {
        return std::unexpected(
            error(key, fmt::format("invalid type: {}, expected a sequence", describe_json_value(j))));
    }
    // An empty array gives an empty list. The first bad item ends the call with an error, so no
    // partial list is returned.
    std::vector<HighlightRect> rects;
    for (const auto& item : j) {
        if (!item.is_array()) {
            return std::unexpected(error(key, fmt::format("invalid type: {}, expected an array of length 4",
                                                          describe_json_value(item))));
        }
        if (item.size() != 4) {
            return std::unexpected(
                error(key, fmt::format("invalid length {}, expected an array of length 4", item.size())));
        }
        std::uint32_t values[4] = {};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& n = item[i];
            // The unsigned test short-circuits, so the range is compared only for a non-negative
            // integer. 4294967295 passes; 4294967296 and -1 are reported as invalid values, 1.5
            // and "1" as invalid types.
            if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 0xFFFFFFFFULL) {
                const char* what =
                    n.is_number_integer() || n.is_number_unsigned() ? "invalid value" : "invalid type";
                return std::unexpected(
                    error(key, fmt::format("{}: {}, expected u32", what, describe_json_value(n))));
            }
            values[i] = static_cast<std::uint32_t>(n.get<std::uint64_t>());
        }
        // The four numbers fill HighlightRect's members in the order the page sent them, so
        // reordering those members would change their meaning.
        rects.push_back({values[0], values[1], values[2], values[3]});
    }
    return rects;
}

}  // namespace tavelmorn
