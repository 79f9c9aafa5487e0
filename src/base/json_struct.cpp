/*
 * Moves parsed Node values into the caller's variables and words each mismatch as an error with a
 * place in the document. read_struct() pairs array elements or object members with the fields of a
 * shape and passes each to the callback, for which the read_into() overloads can do the typed
 * read. An overload writes its target only on success. A struct that fails partway, however, keeps
 * the fields read before the error.
 */
#include "base/json_struct.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace tavelmorn::json {

// Numbers are quoted as written, so `1.50` stays `1.50`, and an integer too large for 64 bits is
// still called an integer. In strings only quotes and backslashes are escaped; other characters,
// newlines included, appear raw.
std::string describe_unexpected(const Node& node) {
    switch (node.kind) {
        case NodeKind::Null:
            return "null";
        case NodeKind::Bool:
            return node.boolean ? "boolean `true`" : "boolean `false`";
        case NodeKind::Number:
            return node.number_form == NumberForm::Float ? fmt::format("floating point `{}`", node.text)
                                                         : fmt::format("integer `{}`", node.text);
        case NodeKind::String: {
            std::string out = "string \"";
            for (char c : node.text) {
                if (c == '"' || c == '\\') out.push_back('\\');
                out.push_back(c);
            }
            out.push_back('"');
            return out;
        }
        case NodeKind::Array:
            return "sequence";
        case NodeKind::Object:
            return "map";
    }
    // Every enumerator returns above; this gives the function a result for any other value of the
    // enum.
    return "value";
}

ReadError invalid_type(const Node& node, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe_unexpected(node), expected), node.position};
}

// Fields are handed to the callback as they are met, before the struct is known to be complete. A
// duplicate, missing or surplus entry can therefore be reported after the callback has already
// changed some targets.
std::expected<void, ReadError> read_struct(const Node& node, const StructShape& shape,
                                           const FieldReader& read_field) {
    const std::size_t count = shape.fields.size();
    if (node.kind == NodeKind::Array) {
        // Called only when the length is wrong, so good input pays nothing for the text. Gives
        // "struct Meta with 1 element" or "struct Meta with 2 elements".
        const auto expectation = [&] {
            return fmt::format("struct {} with {} element{}", shape.name, count, count == 1 ? "" : "s");
        };
        const std::size_t given = node.elements.size();
        // The surplus is judged after this loop, so a bad value among the leading elements is
        // reported first. With three elements for two fields, 0 and 1 are read and the error
        // points at element 2.
        for (std::size_t i = 0; i < given && i < count; ++i) {
            if (auto r = read_field(i, node.elements[i]); !r) return r;
        }
        if (given > count)
            return std::unexpected(ReadError{"trailing characters", node.elements[count].position});
        // Under LeadingElements a short array succeeds here and the remaining fields are not
        // touched.
        if (given < count && shape.array_rule == ArrayRule::AllElements) {
            return std::unexpected(
                ReadError{fmt::format("invalid length {}, expected {}", given, expectation()), node.end});
        }
        return {};
    }
    if (node.kind != NodeKind::Object)
        return std::unexpected(invalid_type(node, fmt::format("struct {}", shape.name)));

    std::vector<bool> seen(count, false);
    for (const Member& member : node.members) {
        // `count` is one past the last valid index and so means "no such field".
        std::size_t index = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (shape.fields[i].name == member.key) {
                index = i;
                break;
            }
        }
        if (index == count) continue;  // not ours: skipped, it was valid JSON to get here
        // Checked before the callback, so the first value has been delivered and the second is
        // not. The error points at the second key. Repeats of unknown keys go unnoticed, as those
        // were skipped above.
        if (seen[index]) {
            return std::unexpected(
                ReadError{fmt::format("duplicate field `{}`", member.key), member.position});
        }
        seen[index] = true;
        if (auto r = read_field(index, member.value); !r) return r;
    }
    // The first missing field in shape order is reported, whatever the document's order. There is
    // no key to point at, so the place is the closing brace.
    for (std::size_t i = 0; i < count; ++i) {
        if (!seen[i] && shape.fields[i].rule == FieldRule::Required) {
            return std::unexpected(
                ReadError{fmt::format("missing field `{}`", shape.fields[i].name), node.end});
        }
    }
    return {};
}

namespace {

// Reads an integer literal into T, refusing fractions, exponents and values outside T.
template <typename T>
std::expected<void, ReadError> read_integer(const Node& node, T& out, std::string_view expected) {
    // A literal such as `1.0` or `1e2` is a type error here, not a range error, even though its
    // value is whole.
    if (node.kind != NodeKind::Number || node.number_form == NumberForm::Float) {
        return std::unexpected(invalid_type(node, expected));
    }
    const auto out_of_range = [&] {
        return std::unexpected(ReadError{
            fmt::format("invalid value: integer `{}`, expected {}", node.text, expected), node.position});
    };
    switch (node.number_form) {
        case NumberForm::Unsigned:
            // This form also serves signed targets. The maximum of T is never negative, so the
            // cast keeps its value: for u32, `4294967295` passes and `4294967296` does not.
            if (node.u64 > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range();
            out = static_cast<T>(node.u64);
            return {};
        case NumberForm::Signed:
            // The Signed form holds only negative numbers and `-0`, so a signed target needs no
            // check against its maximum.
            if constexpr (std::numeric_limits<T>::is_signed) {
                if (node.i64 < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                    return out_of_range();
                out = static_cast<T>(node.i64);
                return {};
            } else {
                // "-0" is zero in every integer type.
                if (node.i64 != 0) return out_of_range();
                out = 0;
                return {};
            }
        default:
            // Only OutOfRange gets here, since Float was refused at the top.
            return out_of_range();
    }
}

}  // namespace

std::expected<void, ReadError> read_into(const Node& node, std::string& out) {
    if (node.kind != NodeKind::String) return std::unexpected(invalid_type(node, "a string"));
    out = node.text;
    return {};
}

std::expected<void, ReadError> read_into(const Node& node, bool& out) {
    if (node.kind != NodeKind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
    out = node.boolean;
    return {};
}

// The four integer overloads differ only in T, which sets the range, and in the type name shown in
// errors.
std::expected<void, ReadError> read_into(const Node& node, std::uint32_t& out) {
    return read_integer(node, out, "u32");
}
std::expected<void, ReadError> read_into(const Node& node, std::int32_t& out) {
    return read_integer(node, out, "i32");
}
std::expected<void, ReadError> read_into(const Node& node, std::uint64_t& out) {
    return read_integer(node, out, "u64");
}
std::expected<void, ReadError> read_into(const Node& node, std::int64_t& out) {
    return read_integer(node, out, "i64");
}

// Takes integers of any size, rounded to the nearest double: `9007199254740993` is read as
// 9007199254740992.
std::expected<void, ReadError> read_into(const Node& node, double& out) {
    if (node.kind != NodeKind::Number) return std::unexpected(invalid_type(node, "f64"));
    out = node.f64;
    return {};
}

// Null clears a value the caller had set, whereas a field missing from an object leaves it alone.
// The text is read into a local first, so a type error leaves `out` as it was.
std::expected<void, ReadError> read_into(const Node& node, std::optional<std::string>& out) {
    if (node.kind == NodeKind::Null) {
        out.reset();
        return {};
    }
    std::string value;
    if (auto r = read_into(node, value); !r) return r;
    out = std::move(value);
    return {};
}

// Same steps as for the optional string. A bad value is described against the inner type, so `-1`
// gives "expected u32" with no mention of null.
std::expected<void, ReadError> read_into(const Node& node, std::optional<std::uint32_t>& out) {
    if (node.kind == NodeKind::Null) {
        out.reset();
        return {};
    }
    std::uint32_t value = 0;
    if (auto r = read_into(node, value); !r) return r;
    out = value;
    return {};
}

}  // namespace tavelmorn::json
