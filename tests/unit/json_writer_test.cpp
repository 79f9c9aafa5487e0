/*
 * Checks the exact text the JSON writer produces, from single doubles and strings up to whole
 * trees. Trees are built by moving Value objects into their parents with set and push, then
 * rendered either indented by two blanks or without any white space.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavelmorn::json {
namespace {

// A whole number keeps ".0", so it reads back as a float. Exponents start at 1e16, while
// 9999999999999998.0 is still written out. JSON has no literal for NaN or infinity, so these
// become null.
TEST(JsonWriter, F64Forms) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {1.25, "1.25"},
        {static_cast<double>(1.1f), "1.100000023841858"},
        {1e16, "1e16"},
        {1.5e-7, "1.5e-7"},
        {0.00001, "0.00001"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.0, "0.0"},
        {-2.0, "-2.0"},
        {-0.5, "-0.5"},
        {123456.789, "123456.789"},
        {2.5e20, "2.5e20"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f64(c.value), c.text) << c.text;
    }
}

TEST(JsonWriter, StringEscapes) {
    std::string out;
    append_string(out, std::string("q\" b\\ \b\t\n\f\r \x01\x1f / \x7f \xc3\xa9"));
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \x7f \xc3\xa9\"");
}

// Members keep the order of the set calls, and empty containers stay on one line.
TEST(JsonWriter, PrettyAndCompactLayout) {
    Value inner = Value::object();
    inner.set("pid", Value::unsigned_integer(4312)).set("exe_name", Value::null());
    Value langs = Value::array();
    langs.push(Value::string("en-US"));
    Value root = Value::object();
    root.set("a", Value::integer(-120))
        .set("b", std::move(inner))
        .set("c", std::move(langs))
        .set("d", Value::array())
        .set("e", Value::boolean(true))
        .set("f", Value::object());

    EXPECT_EQ(to_pretty(root),
              "{\n"
              "  \"a\": -120,\n"
              "  \"b\": {\n"
              "    \"pid\": 4312,\n"
              "    \"exe_name\": null\n"
              "  },\n"
              "  \"c\": [\n"
              "    \"en-US\"\n"
              "  ],\n"
              "  \"d\": [],\n"
              "  \"e\": true,\n"
              "  \"f\": {}\n"
              "}");
    EXPECT_EQ(to_compact(root),
              R"({"a":-120,"b":{"pid":4312,"exe_name":null},"c":["en-US"],"d":[],"e":true,"f":{}})");
}

}  // namespace
}  // namespace tavelmorn::json
