/*
 * Pins down what parse_meta_json accepts, what it refuses and with which message. Many cases take
 * the valid record in base and swap a piece of it through edit, so that the swapped piece alone
 * explains the outcome; the rest are written out in full. Accepted inputs are compared with
 * worked_example_meta, or field by field where the edit changes a value. Refused inputs are
 * compared by message, and the last test covers the line and column that text() adds to it.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/sample_stage.h"
#include "record/meta.h"

namespace tavelmorn {
namespace {

// The stage record of the worked example in compact form; cases edit it by text replacement.
const std::string base =
    R"({"id":"0190f5c2-7a1b-7c3d-8e4f-0123456789ab","captured_at_utc":"2024-07-01T12:34:56.789Z",)"
    R"("captured_by":"Lab 3","mode":"window","source":{"app_name":"Notepad","process":{"pid":4312,)"
    R"("exe_name":"notepad.exe"},"window_title":"notes.txt - Notepad","selection":"frontmost"},)"
    R"("monitor":{"id":65537,"bounds":{"x":0,"y":0,"width":2560,"height":1440},"scale_factor":1.25},)"
    R"("client":{"os":"windows","os_version":"10.0.22631","app_name":"Tavelmorn Screenshot",)"
    R"("app_version":"0.2.0","timezone":"Europe/Berlin","timezone_offset_minutes":-120}})";

// Replaces the first match only, so the search text must be long enough to hit the right place:
// "id": occurs in the record and again in its monitor, and "app_name" in source and in client. A
// search text that is not found fails the test, because an unedited record would otherwise pass as
// the edited one. The text comes in by value, so base stays as it is and calls can be nested.
std::string edit(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << from;
        return text;
    }
    return text.replace(at, from.size(), to);
}

using fakes::worked_example_meta;

TEST(ParseMetaJson, ReadsTheWorkedExample) {
    auto meta = parse_meta_json(base);
    ASSERT_TRUE(meta) << meta.error().text();
    EXPECT_EQ(*meta, worked_example_meta());
}

// Each input is another spelling of the same record, so all of them must give a Meta equal to the
// one from base.
TEST(ParseMetaJson, Accepts) {
    // Arrays carry the values by position, in the order of the keys in the object form: 4312 is
    // the pid and the name after it the exe_name, and [0,0,2560,1440] reads as x, y, width,
    // height.
    const std::string array_form =
        R"(["0190f5c2-7a1b-7c3d-8e4f-0123456789ab","2024-07-01T12:34:56.789Z","Lab 3","window",)"
        R"(["Notepad",[4312,"notepad.exe"],"notes.txt - Notepad","frontmost"],)"
        R"([65537,[0,0,2560,1440],1.25],)"
        R"(["windows","10.0.22631","Tavelmorn Screenshot","0.2.0","Europe/Berlin",-120]])";
    const struct {
        const char* name;
        std::string json;
    } cases[] = {
        {"unknown keys at every level",
         edit(edit(edit(base, R"("id":"0190)", R"("extra":{"a":[1,{"b":null}]},"id":"0190)"),
                   R"("pid":4312,)", R"("pid":4312,"more":true,)"),
              R"("x":0,)", R"("x":0,"z":"z",)")},
        {"keys in another order",
         edit(edit(base, R"("mode":"window",)", ""), R"("captured_by")", R"("mode":"window","captured_by")")},
        {"white space around", " \t\r\n" + base + " \n\r\t\n"},
        {"array form", array_form},
        {"array form nested in an object",
         edit(base, R"({"x":0,"y":0,"width":2560,"height":1440})", "[0,0,2560,1440]")},
        {"key case matters: ID is unknown", edit(base, R"("id":"0190)", R"("ID":5,"id":"0190)")},
        {"an unknown key may repeat", edit(base, R"("mode")", R"("k":1,"k":2,"mode")")},
        {"escapes in texts", edit(base, R"("Lab 3")", R"("Lab\u0020\u0033")")},
    };
    for (const auto& c : cases) {
        auto meta = parse_meta_json(c.json);
        ASSERT_TRUE(meta) << c.name << ": " << meta.error().text();
        EXPECT_EQ(*meta, worked_example_meta()) << c.name;
    }
}

// For pid and exe_name a null, a missing key and a null in array form all mean absent. Other
// fields do not get this leniency: a null captured_by or a missing selection is refused below.
TEST(ParseMetaJson, OptionalProcessValuesAndUncheckedValues) {
    auto null_pid = parse_meta_json(edit(base, R"("pid":4312)", R"("pid":null)"));
    ASSERT_TRUE(null_pid) << null_pid.error().text();
    EXPECT_EQ(null_pid->source.process.pid, std::nullopt);
    EXPECT_EQ(null_pid->source.process.exe_name, "notepad.exe");

    auto no_keys = parse_meta_json(edit(base, R"({"pid":4312,"exe_name":"notepad.exe"})", "{}"));
    ASSERT_TRUE(no_keys) << no_keys.error().text();
    EXPECT_EQ(no_keys->source.process, Process{});

    auto nulls_in_array =
        parse_meta_json(edit(base, R"({"pid":4312,"exe_name":"notepad.exe"})", "[null,null]"));
    ASSERT_TRUE(nulls_in_array) << nulls_in_array.error().text();
    EXPECT_EQ(nulls_in_array->source.process, Process{});

    // Values are not validated beyond their types.
    auto odd =
        parse_meta_json(edit(edit(edit(base, R"("0190f5c2-7a1b-7c3d-8e4f-0123456789ab")", R"("not-a-uuid")"),
                                  R"("window")", R"("sideways")"),
                             R"("Lab 3")", R"("")"));
    ASSERT_TRUE(odd) << odd.error().text();
    EXPECT_EQ(odd->id, "not-a-uuid");
    // The closing quote in the search text "window" makes it match the value of mode and not the
    // key window_title.
    EXPECT_EQ(odd->mode, "sideways");
    EXPECT_EQ(odd->captured_by, "");

    // A whole number is accepted where a double is expected. The reverse does not hold: 1.0 as a
    // pid is refused, although its value is whole.
    auto integral_scale = parse_meta_json(edit(base, R"("scale_factor":1.25)", R"("scale_factor":2)"));
    ASSERT_TRUE(integral_scale) << integral_scale.error().text();
    EXPECT_EQ(integral_scale->monitor.scale_factor, 2.0);

    // The ends of the ranges still fit: 4294967295 is the largest unsigned 32-bit value,
    // -2147483648 the smallest signed one and 2147483647 the largest. The refusals below go one
    // step past the upper end for pid, and one step past the opposite ends for x and the offset.
    auto limits = parse_meta_json(
        edit(edit(edit(base, R"("pid":4312)", R"("pid":4294967295)"), R"("x":0)", R"("x":-2147483648)"),
             R"("timezone_offset_minutes":-120)", R"("timezone_offset_minutes":2147483647)"));
    ASSERT_TRUE(limits) << limits.error().text();
    EXPECT_EQ(limits->source.process.pid, 4294967295u);
    EXPECT_EQ(limits->monitor.bounds.x, INT32_MIN);
    EXPECT_EQ(limits->client.timezone_offset_minutes, INT32_MAX);
}

// An integer outside the range is an invalid value, while a number with a fraction or an exponent
// is an invalid type. Numbers are quoted in the message as the input spells them, so 2.56e3 does
// not turn into 2560.
TEST(ParseMetaJson, Refuses) {
    // In array form the length must fit exactly, so an optional value has to be there as null:
    // [4312] is refused as a process although {} is accepted. Too few elements give a length
    // error, one too many gives trailing characters. [1] fails on the type of its first element
    // before its length matters.
    const struct {
        // Where a key is removed, its comma goes too, so the JSON stays well formed and the
        // missing field is the sole error. A known key may not repeat even when the second value
        // is null, whereas an unknown one may. The deep case opens 128 arrays inside the record's
        // object, 129 levels in all; the limit holds even under an unknown key whose value is
        // thrown away.
        std::string json;
        // The message without a position. After the record, a form feed counts as trailing
        // characters, since JSON white space is just space, tab, line feed and carriage return.
        // Input that ends too early names what was being read: a value for empty input, an object
        // when the last brace is cut off.
        std::string message;
    } cases[] = {
        {edit(base, R"("pid":4312)", R"("pid":-1)"), "invalid value: integer `-1`, expected u32"},
        {edit(base, R"("pid":4312)", R"("pid":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {edit(base, R"("pid":4312)", R"("pid":1.0)"), "invalid type: floating point `1.0`, expected u32"},
        {edit(base, R"("pid":4312)", R"("pid":"4312")"), "invalid type: string \"4312\", expected u32"},
        {edit(base, R"("exe_name":"notepad.exe")", R"("exe_name":7)"),
         "invalid type: integer `7`, expected a string"},
        {edit(base, R"("mode")", R"("id":"x","mode")"), "duplicate field `id`"},
        {edit(base, R"("pid":4312,)", R"("pid":4312,"pid":null,)"), "duplicate field `pid`"},
        {edit(base,
              R"(,"client":{"os":"windows","os_version":"10.0.22631","app_name":"Tavelmorn Screenshot",)"
              R"("app_version":"0.2.0","timezone":"Europe/Berlin","timezone_offset_minutes":-120})",
              ""),
         "missing field `client`"},
        {edit(base, R"("selection":"frontmost")", R"("selectionx":"frontmost")"),
         "missing field `selection`"},
        {edit(base, R"("timezone":"Europe/Berlin",)", ""), "missing field `timezone`"},
        {edit(base, R"("captured_by":"Lab 3")", R"("captured_by":null)"),
         "invalid type: null, expected a string"},
        {edit(base, R"("scale_factor":1.25)", R"("scale_factor":null)"), "invalid type: null, expected f64"},
        {edit(base, R"("scale_factor":1.25)", R"("scale_factor":"1.25")"),
         "invalid type: string \"1.25\", expected f64"},
        {edit(base, R"("width":2560)", R"("width":2.56e3)"),
         "invalid type: floating point `2.56e3`, expected u32"},
        {edit(base, R"("height":1440)", R"("height":-1440)"), "invalid value: integer `-1440`, expected u32"},
        {edit(base, R"("x":0)", R"("x":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
        {edit(base, R"("timezone_offset_minutes":-120)", R"("timezone_offset_minutes":-2147483649)"),
         "invalid value: integer `-2147483649`, expected i32"},
        {edit(base, R"("id":65537)", R"("id":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"[1]", "invalid type: integer `1`, expected a string"},
        {"5", "invalid type: integer `5`, expected struct Meta"},
        {"null", "invalid type: null, expected struct Meta"},
        {edit(base, R"({"app_name":"Notepad")", R"("Notepad",{"app_name":"Notepad")"),
         "key must be a string"},
        {edit(base, R"("source":{)", R"("source":"x","y":{)"),
         "invalid type: string \"x\", expected struct Source"},
        {edit(base, R"({"x":0,"y":0,"width":2560,"height":1440})", "true"),
         "invalid type: boolean `true`, expected struct Bounds"},
        {R"(["a","b","c","d"])", "invalid length 4, expected struct Meta with 7 elements"},
        {R"(["a","b","c","d",["n",[1,"e"],"t","s"],[1,[0,0,1,1],1.0],["o","v","a","p","t",0],"extra"])",
         "trailing characters"},
        {edit(base, R"({"pid":4312,"exe_name":"notepad.exe"})", "[4312]"),
         "invalid length 1, expected struct Process with 2 elements"},
        {edit(base, R"({"x":0,"y":0,"width":2560,"height":1440})", "[0,0,2560]"),
         "invalid length 3, expected struct Bounds with 4 elements"},
        {edit(base, R"({"x":0,"y":0,"width":2560,"height":1440})", "[0,0,2560,1440,0]"),
         "trailing characters"},
        {R"(["a","b","c","d",["n",[1,"e"],"t"],[1,[0,0,1,1],1.0],["o","v","a","p","t",0]])",
         "invalid length 3, expected struct Source with 4 elements"},
        {R"(["a","b","c","d",["n",[1,"e"],"t","s"],[1,[0,0,1,1]],["o","v","a","p","t",0]])",
         "invalid length 2, expected struct Monitor with 3 elements"},
        {R"(["a","b","c","d",["n",[1,"e"],"t","s"],[1,[0,0,1,1],1.0],["o","v","a","p","t"]])",
         "invalid length 5, expected struct Client with 6 elements"},
        {base + " x", "trailing characters"},
        {base + "\n}", "trailing characters"},
        {base + "\f", "trailing characters"},
        {"\xEF\xBB\xBF" + base, "byte-order mark is not allowed"},
        {edit(base, R"("mode")", R"("deep":)" + std::string(128, '[') + std::string(128, ']') + R"(,"mode")"),
         "recursion limit exceeded"},
        {edit(base, "Notepad\"", "Note\xFFpad\""), "invalid UTF-8 in string"},
        {"", "EOF while parsing a value"},
        {base.substr(0, base.size() - 1), "EOF while parsing an object"},
    };
    for (const auto& c : cases) {
        auto meta = parse_meta_json(c.json);
        // An input that is wrongly accepted ends the whole test here, because the next line needs
        // an error to read.
        ASSERT_FALSE(meta) << c.json;
        EXPECT_EQ(meta.error().message, c.message) << c.json;
    }
}

TEST(ParseMetaJson, ErrorTextsNameLineAndColumn) {
    // The positions below depend on the layout that meta_to_json writes, so a change of its
    // indentation or key order moves them.
    const std::string pretty = meta_to_json(worked_example_meta());
    // Line 12 is the window title, indented four spaces.
    auto bad_type =
        parse_meta_json(edit(pretty, R"("window_title": "notes.txt - Notepad")", R"("window_title": 5)"));
    ASSERT_FALSE(bad_type);
    // Four spaces and the 15 characters of the key with its colon make 19, the space is column 20,
    // and the digit stands at 21.
    EXPECT_EQ(bad_type.error().text(), "invalid type: integer `5`, expected a string at line 12 column 21");

    auto duplicate =
        parse_meta_json(edit(pretty, R"(  "mode": "window",)", R"(  "mode": "window", "id": "x",)"));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().text(), "duplicate field `id` at line 5 column 21");

    auto trailing = parse_meta_json(pretty + "  \n x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().text(), "trailing characters at line 35 column 2");
}

}  // namespace
}  // namespace tavelmorn
