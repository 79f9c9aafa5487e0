/*
 * Pins down the strict JSON reader and the struct helpers built on it. Text goes through
 * read_strict into a tree of nodes that carry kind, value, source text and position, or into an
 * error whose text() is the message followed by line and column. The JsonReader tests look at that
 * tree and those errors directly. The JsonStruct tests go one step further and pass the tree to
 * read_struct and read_into through a small sample struct. Error texts are compared word for word,
 * so a change in wording or in the reported column fails here.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_struct.h"

namespace tavelmorn::json {
namespace {

// A document that is accepted by mistake yields "(no error)", which then shows up as a plain
// mismatch in the comparison instead of a read of an error that does not exist.
std::string error_text(std::string_view bytes) {
    auto result = read_strict(bytes);
    if (result) return "(no error)";
    return result.error().text();
}

// Lines and columns count from 1, and end is the position of the closing brace itself. On the
// second line two blanks put the key's quote at column 3, the opening bracket at column 8 and -2
// at column 12. Both "b" members stay in the list, because finding duplicates is left to the
// struct reader, which needs the second key's position.
TEST(JsonReader, KeepsKindsPositionsAndMemberOrderWithDuplicates) {
    auto doc = read_strict("{\n  \"b\": [1, -2, 3.5, true, null],\n  \"a\": \"x\",\n  \"b\": {}\n}");
    ASSERT_TRUE(doc) << doc.error().text();
    ASSERT_EQ(doc->kind, NodeKind::Object);
    EXPECT_EQ(doc->position, (Position{1, 1}));
    EXPECT_EQ(doc->end, (Position{5, 1}));
    ASSERT_EQ(doc->members.size(), 3u);
    EXPECT_EQ(doc->members[0].key, "b");
    EXPECT_EQ(doc->members[0].position, (Position{2, 3}));
    EXPECT_EQ(doc->members[1].key, "a");
    EXPECT_EQ(doc->members[2].key, "b");
    EXPECT_EQ(doc->members[2].value.kind, NodeKind::Object);

    const Node& list = doc->members[0].value;
    ASSERT_EQ(list.kind, NodeKind::Array);
    EXPECT_EQ(list.position, (Position{2, 8}));
    ASSERT_EQ(list.elements.size(), 5u);
    EXPECT_EQ(list.elements[0].number_form, NumberForm::Unsigned);
    EXPECT_EQ(list.elements[0].u64, 1u);
    EXPECT_EQ(list.elements[1].number_form, NumberForm::Signed);
    EXPECT_EQ(list.elements[1].i64, -2);
    EXPECT_EQ(list.elements[1].position, (Position{2, 12}));
    EXPECT_EQ(list.elements[2].number_form, NumberForm::Float);
    EXPECT_EQ(list.elements[2].f64, 3.5);
    // The source spelling is kept next to the converted value, so error messages can quote a
    // number the way it was written.
    EXPECT_EQ(list.elements[2].text, "3.5");
    EXPECT_EQ(list.elements[3].kind, NodeKind::Bool);
    EXPECT_TRUE(list.elements[3].boolean);
    EXPECT_EQ(list.elements[4].kind, NodeKind::Null);
}

// A literal without fraction or exponent is Unsigned, or Signed when it has a minus, as long as it
// fits 64 bits; past that it is OutOfRange but still parses. f64 is filled for every form. It
// cannot tell the borders apart: 18446744073709551615 and 18446744073709551616 both round to the
// same double, so only the form separates them. 1e-400 underflows to zero and is accepted, whereas
// 1e400 is refused as a document.
TEST(JsonReader, ClassifiesNumberLiterals) {
    const struct {
        const char* literal;
        NumberForm form;
        double f64;
    } cases[] = {
        {"0", NumberForm::Unsigned, 0.0},
        {"-0", NumberForm::Signed, -0.0},
        {"18446744073709551615", NumberForm::Unsigned, 18446744073709551615.0},
        {"18446744073709551616", NumberForm::OutOfRange, 18446744073709551616.0},
        {"-9223372036854775808", NumberForm::Signed, -9223372036854775808.0},
        {"-9223372036854775809", NumberForm::OutOfRange, -9223372036854775809.0},
        {"1.0", NumberForm::Float, 1.0},
        {"1e2", NumberForm::Float, 100.0},
        {"1E+2", NumberForm::Float, 100.0},
        {"-2.5e-3", NumberForm::Float, -0.0025},
        {"1e-400", NumberForm::Float, 0.0},
    };
    for (const auto& c : cases) {
        auto doc = read_strict(c.literal);
        ASSERT_TRUE(doc) << c.literal << ": " << doc.error().text();
        EXPECT_EQ(doc->kind, NodeKind::Number) << c.literal;
        EXPECT_EQ(doc->number_form, c.form) << c.literal;
        // This comparison treats 0.0 and -0.0 as equal, so for "-0" it is the Signed form that is
        // checked, not the sign of the double.
        EXPECT_EQ(doc->f64, c.f64) << c.literal;
        EXPECT_EQ(doc->text, c.literal);
    }
    // The integer fields must hold the extremes exactly, which the rounded doubles above cannot
    // show.
    auto max = read_strict("18446744073709551615");
    EXPECT_EQ(max->u64, UINT64_MAX);
    auto min = read_strict("-9223372036854775808");
    EXPECT_EQ(min->i64, INT64_MIN);
}

// A surrogate pair becomes one code point: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
// 0x1F600, which takes four bytes in UTF-8. The last row has the same characters unescaped, and
// they pass through unchanged.
TEST(JsonReader, UnescapesStrings) {
    const struct {
        const char* json;
        std::string text;
    } cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        auto doc = read_strict(c.json);
        ASSERT_TRUE(doc) << c.json << ": " << doc.error().text();
        EXPECT_EQ(doc->text, c.text) << c.json;
    }
}

// Only blank, tab, carriage return and line feed may surround the value. Whatever else follows it
// is a trailing character, reported where it starts, and whatever else precedes it is reported at
// its own place.
TEST(JsonReader, AcceptsOnlyJsonWhiteSpaceAroundTheValue) {
    EXPECT_TRUE(read_strict(" \t\r\n{} \t\r\n"));
    EXPECT_EQ(error_text("{} x"), "trailing characters at line 1 column 4");
    EXPECT_EQ(error_text("{}\n\n  }"), "trailing characters at line 3 column 3");
    EXPECT_EQ(error_text("{}{}"), "trailing characters at line 1 column 3");
    EXPECT_EQ(error_text("\xEF\xBB\xBF{}"), "byte-order mark is not allowed at line 1 column 1");
    EXPECT_EQ(error_text("\f{}"), "expected value at line 1 column 1");
    // A no-break space is white space to a person, not to JSON.
    EXPECT_EQ(error_text("{}\xC2\xA0"), "trailing characters at line 1 column 3");
    EXPECT_EQ(error_text(""), "EOF while parsing a value at line 1 column 1");
    EXPECT_EQ(error_text("  \n "), "EOF while parsing a value at line 2 column 2");
}

// The column tells which character is blamed. A trailing comma is reported at the bracket after
// it, so "[1,]" gives column 4. Input that stops early is reported one past its end, so "nul"
// gives column 4 as end of file, while "nulL" gives column 4 for the wrong letter. A bad escape
// points at the offending character, but a lone surrogate points at the backslash of its escape,
// and a number out of range at its first digit.
TEST(JsonReader, RefusesMalformedDocuments) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 4"},
        {"nulL", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 3"},
        {"1.e3", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 2"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 2"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.json), c.text) << c.json;
}

// In the cut-short rows the closing quote stands where a continuation byte is due, so the reader
// must not swallow it as part of the character.
TEST(JsonReader, RefusesInvalidUtf8InStringsAndKeys) {
    const char* cases[] = {
        "\"\xFF\"",              // never a UTF-8 byte
        "\"\xC0\xAF\"",          // overlong "/"
        "\"\xE0\x80\xAF\"",      // overlong, three bytes
        "\"\xED\xA0\x80\"",      // an encoded surrogate
        "\"\xF4\x90\x80\x80\"",  // beyond U+10FFFF
        "\"\xC3\"",              // cut short
        "\"\xE2\x82\"",          // cut short
        "{\"\x80\":1}",          // in a key
    };
    for (const char* json : cases) {
        auto doc = read_strict(json);
        ASSERT_FALSE(doc) << json;
        // Only the start of the message is fixed here; the position is not checked.
        EXPECT_TRUE(doc.error().message.starts_with("invalid UTF-8")) << doc.error().text();
    }
}

// Each opening bracket is one level and sits at the column of its depth, so the first one too
// many, the 129th, is reported at column 129.
TEST(JsonReader, NestsUpTo128Levels) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(read_strict(nested(max_nesting_depth)));
    EXPECT_EQ(error_text(nested(max_nesting_depth + 1)), "recursion limit exceeded at line 1 column 129");

    std::string objects;
    for (std::size_t i = 0; i < max_nesting_depth; ++i) objects += "{\"k\":";
    // The innermost number adds no level: 128 objects around a 1 are still accepted, and one more
    // object around them is refused.
    objects += "1" + std::string(max_nesting_depth, '}');
    EXPECT_TRUE(read_strict(objects));
    EXPECT_FALSE(read_strict("{\"k\":" + objects + "}"));
    // Far deeper documents end with the same error, not with a blown stack.
    EXPECT_FALSE(read_strict(nested(100000)));
}

// A small struct read with the typed helpers, in the way the record and settings readers use them.
struct Sample {
    std::string name;
    std::optional<std::uint32_t> count;
    // A default other than zero lets the tests tell a field that was left alone from one that was
    // set to 0.
    std::int32_t offset = 7;
};

// The order matters twice: the index is what the callback in read_sample switches on, and it is
// also the element's place in the array form. A field without a rule is required, as the missing
// `name` case shows.
constexpr std::array<Field, 3> sample_fields = {
    {{"name"}, {"count", FieldRule::Optional}, {"offset", FieldRule::Optional}}};

// Returns "ok" or the error text, whether parsing or the struct reading failed. The callback gets
// the index into sample_fields and writes straight into out, so the switch has to follow any
// change in that table.
std::string read_sample(std::string_view json, Sample& out, ArrayRule rule = ArrayRule::AllElements) {
    auto doc = read_strict(json);
    if (!doc) return doc.error().text();
    auto r =
        read_struct(*doc, StructShape{"Sample", sample_fields, rule}, [&](std::size_t field, const Node& v) {
            switch (field) {
                case 0:
                    return read_into(v, out.name);
                case 1:
                    return read_into(v, out.count);
                default:
                    return read_into(v, out.offset);
            }
        });
    return r ? "ok" : r.error().text();
}

TEST(JsonStruct, ReadsObjectsAndArrayForms) {
    Sample s;
    // An unknown key is skipped with all that is nested in it, and null for an optional field
    // means no value.
    EXPECT_EQ(read_sample(R"({"offset": -3, "extra": [{"deep": [1, {}]}], "name": "n", "count": null})", s),
              "ok");
    EXPECT_EQ(s.name, "n");
    EXPECT_EQ(s.count, std::nullopt);
    EXPECT_EQ(s.offset, -3);

    Sample missing_optional;
    EXPECT_EQ(read_sample(R"({"name": "n"})", missing_optional), "ok");
    EXPECT_EQ(missing_optional.offset, 7);

    // Elements are matched to fields by index: "a" is the name, 5 the count and 1 the offset.
    Sample array;
    EXPECT_EQ(read_sample(R"(["a", 5, 1])", array), "ok");
    EXPECT_EQ(array.name, "a");
    EXPECT_EQ(array.count, 5u);
    EXPECT_EQ(array.offset, 1);

    // With LeadingElements the array may stop early and the remaining fields keep their defaults.
    // Under the default rule a short array is an invalid length.
    Sample leading;
    EXPECT_EQ(read_sample(R"(["a"])", leading, ArrayRule::LeadingElements), "ok");
    EXPECT_EQ(leading.offset, 7);
}

// A duplicate is reported at the second key, a missing field or a short array at the closing
// bracket, and a surplus element at that element. An integer that does not fit is an invalid
// value, while a number written with a fraction or exponent is an invalid type even when whole,
// such as 1e0.
TEST(JsonStruct, ErrorTexts) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 15"},
        {R"({"count": 1})", "missing field `name` at line 1 column 12"},
        {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 1"},
        {"7", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 1"},
        {R"(["a", 1])", "invalid length 2, expected struct Sample with 3 elements at line 1 column 8"},
        {"[]", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
        {R"(["a", 1, 2, 3])", "trailing characters at line 1 column 13"},
        {R"({"name": null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"name": ["x"]})", "invalid type: sequence, expected a string at line 1 column 10"},
        {R"({"name": {}})", "invalid type: map, expected a string at line 1 column 10"},
        {R"({"name": true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
        {R"({"name": "a", "count": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
        {R"({"name": "a", "count": 4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
        {R"({"name": "a", "count": 99999999999999999999})",
         "invalid value: integer `99999999999999999999`, expected u32 at line 1 column 24"},
        {R"({"name": "a", "count": 1.0})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 24"},
        {R"({"name": "a", "count": 1e0})",
         "invalid type: floating point `1e0`, expected u32 at line 1 column 24"},
        {R"({"name": "a", "count": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 24"},
        {R"({"name": "a", "offset": 2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 25"},
        {R"({"name": "a", "offset": -2147483649})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 25"},
    };
    for (const auto& c : cases) {
        Sample s;
        EXPECT_EQ(read_sample(c.json, s), c.text) << c.json;
    }
}

// Values are converted as the members are met. A duplicate check over the whole object beforehand
// would report the second `count` instead.
TEST(JsonStruct, FirstProblemInDocumentOrderWins) {
    Sample s;
    // The type error comes before the duplicate, so it is the one reported.
    EXPECT_EQ(read_sample(R"({"count": "x", "name": "a", "count": 1})", s),
              "invalid type: string \"x\", expected u32 at line 1 column 11");
    // Unknown keys may repeat; only the struct's own keys are checked.
    EXPECT_EQ(read_sample(R"({"z": 1, "z": 2, "name": "a"})", s), "ok");
}

// The helpers give nullopt for a parse error and for a failed conversion alike. The parse result
// is tested first, since only a successful one may be dereferenced.
TEST(JsonStruct, IntegerBounds) {
    const auto read_u32 = [](std::string_view json) -> std::optional<std::uint32_t> {
        std::uint32_t v = 0;
        auto doc = read_strict(json);
        if (!doc || !read_into(*doc, v)) return std::nullopt;
        return v;
    };
    const auto read_i32 = [](std::string_view json) -> std::optional<std::int32_t> {
        std::int32_t v = 0;
        auto doc = read_strict(json);
        if (!doc || !read_into(*doc, v)) return std::nullopt;
        return v;
    };
    EXPECT_EQ(read_u32("0"), 0u);
    EXPECT_EQ(read_u32("4294967295"), 4294967295u);
    EXPECT_EQ(read_u32("4294967296"), std::nullopt);
    EXPECT_EQ(read_u32("-1"), std::nullopt);
    EXPECT_EQ(read_i32("2147483647"), 2147483647);
    EXPECT_EQ(read_i32("-2147483648"), INT32_MIN);
    EXPECT_EQ(read_i32("-2147483649"), std::nullopt);

    // A double field takes an integer literal as well, but not null.
    double d = 0;
    auto integer = read_strict("3");
    ASSERT_TRUE(read_into(*integer, d));
    EXPECT_EQ(d, 3.0);
    auto null = read_strict("null");
    EXPECT_EQ(read_into(*null, d).error().message, "invalid type: null, expected f64");
}

}  // namespace
}  // namespace tavelmorn::json
