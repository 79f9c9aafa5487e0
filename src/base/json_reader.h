#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavelmorn::json {

// A place in the document: 1-based line, and 1-based column counted in bytes from the line's start.
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 1;

    bool operator==(const Position&) const = default;
};

enum class NodeKind : std::uint8_t {
    Null,
    Bool,
    Number,
    String,
    Array,
    Object,
};

// How a number literal was written, so a reader can refuse "1.0" where an integer belongs.
enum class NumberForm : std::uint8_t {
    Unsigned,    // integer literal >= 0 that fits 64 bits: the value is in `u64`
    Signed,      // negative integer literal that fits 64 bits: the value is in `i64`
    OutOfRange,  // integer literal beyond both 64-bit ranges
    Float,       // a literal with a fraction or an exponent
};

struct Member;

// One parsed value with where it stood in the document.
struct Node {
    NodeKind kind = NodeKind::Null;
    // Where the value starts.
    Position position;
    // Where an array or object closes (its "]" or "}").
    Position end;
    bool boolean = false;
    NumberForm number_form = NumberForm::Unsigned;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    // Every number's value as a double (an integer literal converted, nearest value).
    double f64 = 0.0;
    // A string's unescaped UTF-8 text; a number's literal exactly as written.
    std::string text;
    std::vector<Node> elements;
    // An object's members in document order, duplicate keys included.
    std::vector<Member> members;
};

struct Member {
    std::string key;
    // Where the key starts.
    Position position;
    Node value;
};

// The first problem found in a document, and where.
struct ReadError {
    std::string message;
    Position position;

    // "<message> at line <l> column <c>"
    std::string text() const;
};

// Arrays and objects may nest this deep; one level more is refused.
inline constexpr std::size_t max_nesting_depth = 128;

// Parses a whole document strictly: one value, with only space, tab, LF and CR around it (a
// byte-order mark is refused, as is anything after the value); strings must be well-formed UTF-8
// without raw control characters, and escapes must not leave a lone surrogate.
std::expected<Node, ReadError> read_strict(std::string_view bytes);

}  // namespace tavelmorn::json
