/*
 * Builds JSON values and prints them as text. set() and push() grow a Value, and the type held in
 * its m_data decides how it is printed. write_pretty() and write_compact() append to one output
 * string, call themselves for nested containers and leave everything else to write_scalar(), which
 * passes strings to append_string() and doubles to format_f64(). Object members are printed in
 * their stored order.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tavelmorn::json {

// Appends without looking for the key, so setting a key twice prints it twice, and read_struct()
// refuses a repeated field. A value of any other kind, null included, is not turned into an
// object: the program stops. Returning *this lets calls be chained.
Value& Value::set(std::string key, Value value) {
    auto* members = std::get_if<Members>(&m_data);
    if (members == nullptr) {
        std::fputs("json: set on a value that is not an object\n", stderr);
        std::abort();
    }
    members->emplace_back(std::move(key), std::move(value));
    return *this;
}

// Like set(), stops the program when the value is of another kind.
Value& Value::push(Value value) {
    auto* array = std::get_if<Array>(&m_data);
    if (array == nullptr) {
        std::fputs("json: push on a value that is not an array\n", stderr);
        std::abort();
    }
    array->push_back(std::move(value));
    return *this;
}

// Escapes only what JSON requires: the quote, the backslash and bytes below 0x20. Bytes from 0x80
// up pass through unchanged, so the output is valid UTF-8 only if `text` is.
void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// JSON has no spelling for infinity or NaN, so they become null. Any other result contains a `.`
// or an `e`, so the reader takes it back as a Float and not as an integer.
std::string format_f64(double value) {
    if (!std::isfinite(value)) return "null";
    // Zero would otherwise fall to the exponent branch below and come out as `0e0`.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest round-trip digits, taken from the scientific form "d.ddde±x".
    char buffer[64];
    // The longest result, such as -2.2250738585072014e-308, has 24 characters and fits the buffer.
    // to_chars writes no terminating null, so the length comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    {
        std::string_view exp_text = sci.substr(e_pos + 1);
        // from_chars accepts a minus but not a plus; with the plus left in, the exponent would
        // stay 0.
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    std::string out;
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    // The significant digits without the point: 125 comes as 1.25e+02 and gives "125" with
    // exponent 2.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }

    const double magnitude = std::fabs(value);
    // From 1e-5 up to but not including 1e16 the number is written out in full; outside that range
    // it keeps an exponent.
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        const int point = exponent + 1;  // digits before the decimal point
        const int count = static_cast<int>(digits.size());
        if (point <= 0) {
            // 0.00125 has digits "125" and exponent -3, so point is -2 and two zeros go in front:
            // 0.00125.
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= count) {
            // 1500 has digits "15" and point 4, so two zeros are added, then `.0` to keep it a
            // floating-point literal.
            out += digits;
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        } else {
            // 12.5 has digits "125" and point 2, which splits them into 12 and 5.
            out += digits.substr(0, static_cast<std::size_t>(point));
            out.push_back('.');
            out += digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        out.push_back(digits.front());
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        // to_string() writes no plus and no padding zero, so 1e-07 becomes `1e-7`.
        out.push_back('e');
        out += std::to_string(exponent);
    }
    return out;
}

namespace {

// Chooses by exact type at compile time. There is no final else, so a type without a branch here
// compiles and writes nothing; a new scalar alternative in Value needs its own branch.
void write_scalar(std::string& out, const auto& data) {
    using T = std::decay_t<decltype(data)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
        out += "null";
    } else if constexpr (std::is_same_v<T, bool>) {
        out += data ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
        // Written digit for digit, without passing through a double, so large 64-bit integers stay
        // exact.
        out += std::to_string(data);
    } else if constexpr (std::is_same_v<T, double>) {
        out += format_f64(data);
    } else if constexpr (std::is_same_v<T, std::string>) {
        append_string(out, data);
    }
}

// Two spaces a level. `depth` must not be negative, as the cast would turn it into a huge count.
void indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

// `depth` is the level of the line the value starts on. The caller has already written that line's
// indent or key, so the opening bracket goes straight to the end of `out`, and no newline follows
// the closing one.
void write_pretty(std::string& out, const Value& value, int depth) {
    std::visit(
        [&](const auto& data) {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, Value::Array>) {
                // Kept on one line; the general path would put a line break between the brackets.
                if (data.empty()) {
                    out += "[]";
                    return;
                }
                out += "[\n";
                for (std::size_t i = 0; i < data.size(); ++i) {
                    indent(out, depth + 1);
                    write_pretty(out, data[i], depth + 1);
                    // The last element gets no comma, since the strict reader refuses a trailing
                    // one.
                    out += i + 1 < data.size() ? ",\n" : "\n";
                }
                // The closing bracket returns to the indent of the line that opened the array.
                indent(out, depth);
                out += "]";
            } else if constexpr (std::is_same_v<T, Value::Members>) {
                if (data.empty()) {
                    out += "{}";
                    return;
                }
                out += "{\n";
                for (std::size_t i = 0; i < data.size(); ++i) {
                    indent(out, depth + 1);
                    append_string(out, data[i].first);
                    out += ": ";
                    write_pretty(out, data[i].second, depth + 1);
                    out += i + 1 < data.size() ? ",\n" : "\n";
                }
                indent(out, depth);
                out += "}";
            } else {
                write_scalar(out, data);
            }
        },
        value.m_data);
}

// The comma goes before every entry except the first, so empty containers need no special case and
// come out as `[]` and `{}`.
void write_compact(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& data) {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, Value::Array>) {
                out.push_back('[');
                for (std::size_t i = 0; i < data.size(); ++i) {
                    if (i > 0) out.push_back(',');
                    write_compact(out, data[i]);
                }
                out.push_back(']');
            } else if constexpr (std::is_same_v<T, Value::Members>) {
                out.push_back('{');
                for (std::size_t i = 0; i < data.size(); ++i) {
                    if (i > 0) out.push_back(',');
                    append_string(out, data[i].first);
                    out.push_back(':');
                    write_compact(out, data[i].second);
                }
                out.push_back('}');
            } else {
                write_scalar(out, data);
            }
        },
        value.m_data);
}

// The text ends at the last character of the value; a caller that wants a final newline must add
// it.
std::string to_pretty(const Value& value) {
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

// Gives text with no white space between tokens, such as `{"a":[1,2]}`.
std::string to_compact(const Value& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

}  // namespace tavelmorn::json
