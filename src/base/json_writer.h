#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavelmorn::json {

// A JSON value that keeps the members of an object in the order they were added: the record files,
// settings.json and the command replies all have a fixed key order.
class Value {
  public:
    using Array = std::vector<Value>;
    using Members = std::vector<std::pair<std::string, Value>>;

    Value() = default;  // null

    static Value null() { return Value(); }
    static Value boolean(bool b) { return Value(Data(b)); }
    static Value integer(std::int64_t i) { return Value(Data(i)); }
    static Value unsigned_integer(std::uint64_t u) { return Value(Data(u)); }
    // Written in the shortest form that reads back as the same double; non-finite as null.
    static Value number(double d) { return Value(Data(d)); }
    static Value string(std::string s) { return Value(Data(std::move(s))); }
    static Value array() { return Value(Data(Array{})); }
    static Value object() { return Value(Data(Members{})); }
    static Value optional_string(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
    static Value optional_unsigned(const std::optional<std::uint32_t>& u) {
        return u ? unsigned_integer(*u) : null();
    }

    // Appends a member to an object; keys are not checked for duplicates.
    Value& set(std::string key, Value value);
    // Appends an element to an array.
    Value& push(Value value);

    bool is_null() const { return std::holds_alternative<std::monostate>(m_data); }

    friend void write_pretty(std::string& out, const Value& value, int depth);
    friend void write_compact(std::string& out, const Value& value);

  private:
    using Data =
        std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Members>;
    explicit Value(Data data) : m_data(std::move(data)) {}
    Data m_data;
};

// Two-space indent, one member or element per line, "[]" and "{}" for empty containers,
// no line break after the last closing bracket.
std::string to_pretty(const Value& value);
// No white space at all.
std::string to_compact(const Value& value);

// The JSON string literal of a text, quotes included: '"', '\\' and the control characters escaped
// (\b \t \n \f \r, \u00xx for the rest), everything else written as it is.
void append_string(std::string& out, std::string_view text);
// The shortest text that reads back as the same double: "1.0", "1.25", "1e16", "1.5e-7";
// plain decimals for 0.00001 <= |x| < 1e16, exponent form outside; "null" for NaN and infinities.
std::string format_f64(double value);

}  // namespace tavelmorn::json
