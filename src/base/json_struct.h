#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_reader.h"

namespace tavelmorn::json {

// Whether an object must hold a field. An optional field that is missing keeps the caller's value.
enum class FieldRule : std::uint8_t {
    Required,
    Optional,
};

// How the array form of a struct (its values in field order) is read.
enum class ArrayRule : std::uint8_t {
    // Every field needs its element, optional ones included; fewer is an invalid length.
    AllElements,
    // Missing trailing elements keep the caller's values.
    LeadingElements,
};

struct Field {
    std::string_view name;
    FieldRule rule = FieldRule::Required;
};

// A struct as the reader sees it: its name ("Meta" is named "struct Meta" in error texts), its
// fields in key order, and how its array form is read.
struct StructShape {
    std::string_view name;
    std::span<const Field> fields;
    ArrayRule array_rule = ArrayRule::AllElements;
};

using FieldReader = std::function<std::expected<void, ReadError>(std::size_t field_index, const Node& value)>;

// Reads a struct from an object or from its array form. `read_field` is called once per field
// found, in document order, with the field's index in `shape.fields`; its first error stops the
// read. Unknown keys are skipped; a known key given twice is "duplicate field `<name>`"; a
// required field that is missing is "missing field `<name>`"; an array with more elements than
// fields is "trailing characters"; anything but an object or array is "invalid type: ..., expected
// struct <name>".
std::expected<void, ReadError> read_struct(const Node& node, const StructShape& shape,
                                           const FieldReader& read_field);

// Typed reads of one value, with texts such as "invalid type: null, expected a string" and
// "invalid value: integer `-1`, expected u32". Integers must be integer literals; f64 takes any
// number; the optional forms take null as none.
std::expected<void, ReadError> read_into(const Node& node, std::string& out);
std::expected<void, ReadError> read_into(const Node& node, bool& out);
std::expected<void, ReadError> read_into(const Node& node, std::uint32_t& out);
std::expected<void, ReadError> read_into(const Node& node, std::int32_t& out);
std::expected<void, ReadError> read_into(const Node& node, std::uint64_t& out);
std::expected<void, ReadError> read_into(const Node& node, std::int64_t& out);
std::expected<void, ReadError> read_into(const Node& node, double& out);
std::expected<void, ReadError> read_into(const Node& node, std::optional<std::string>& out);
std::expected<void, ReadError> read_into(const Node& node, std::optional<std::uint32_t>& out);

// How a value is named in an invalid-type text: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const Node& node);

// A ReadError at the node: "invalid type: <described node>, expected <expected>".
ReadError invalid_type(const Node& node, std::string_view expected);

}  // namespace tavelmorn::json
