/*
 * Checks how a capture's record and source text become the options of the image footer, and how
 * those options are written as JSON. Two helpers build the inputs, build_footer_options turns them
 * into a FooterOptions, and footer_options_to_json makes the string. The JSON is compared as exact
 * text, so key order, spacing and number format are all part of what is held fixed.
 */
#include "capture/footer_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavelmorn {
namespace {

// Only the values that the tests vary are parameters. The capture time is fixed, and the expected
// stamps below repeat it, so the two have to change together.
Meta meta_with(std::string captured_by, std::string app_name, std::string window_title, double scale) {
    Meta meta;
    meta.id = "0190f3c4-1a2b-7c3d-8e4f-123456789abc";
    meta.captured_at_utc = "2026-11-06T10:00:00.042Z";
    meta.captured_by = std::move(captured_by);
    meta.mode = "window";
    meta.source = Source{std::move(app_name), Process{7, "editor"}, std::move(window_title), "frontmost"};
    meta.monitor = Monitor{1, Bounds{0, 0, 2880, 1800}, scale};
    return meta;
}

// The URL reaches the footer from the source text, not from the record, which is why it has a
// helper of its own.
SourceText text_with_url(std::string url) {
    SourceText text;
    text.url = std::move(url);
    text.url_source = "address_bar";
    return text;
}

TEST(FooterOptions, TakesTheRecordsNormalisedTextsTheStampAndTheMonitorScale) {
    // A CR LF pair becomes one LF and a lone CR becomes one as well, so "Notes\r\n\rDraft" ends up
    // with two line feeds, not three. The last field, highlighted_at in the JSON's sense, stays
    // empty when the options are built from a capture.
    const auto options = build_footer_options(meta_with("Bo\r\nAnders", "Editor\r", "Notes\r\n\rDraft", 1.5),
                                              text_with_url("https://example.org/\r\nx"));
    EXPECT_EQ(options, (FooterOptions{"Bo\nAnders", "2026-11-06T10:00:00.042Z", "Editor\n", "Notes\n\nDraft",
                                      "https://example.org/\nx", 1.5, ""}));
}

TEST(FooterOptions, CaptureWithoutNameUrlOrSourceGivesEmptyTexts) {
    const auto options = build_footer_options(meta_with("", "", "", 1.0), text_with_url(""));
    EXPECT_EQ(footer_options_to_json(options),
              R"({"capturedBy":"","capturedAt":"2026-11-06T10:00:00.042Z","appName":"","windowTitle":"",)"
              R"("url":"","scale":1.0,"highlightedAt":""})");
}

TEST(FooterOptions, BytesThatAreNotUtf8ShowAsTheRecordShowsThem) {
    const auto options = build_footer_options(meta_with("B\xff", "A", "T", 1.0), text_with_url(""));
    // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, whose encoding is the three
    // bytes ef bf bd.
    EXPECT_EQ(options.captured_by, "B\xef\xbf\xbd");
}

TEST(FooterOptionsJson, IsCompactWithSevenKeysInOrder) {
    struct Case {
        FooterOptions options;
        std::string json;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Whole scales keep their decimal part, as in 2.0, and one third is written with sixteen
    // digits. JSON has no notation for NaN or infinity, so both become null.
    const Case cases[] = {
        {{"Bo", "2026-11-06T10:00:00.042Z", "Editor", "Notes", "https://e.org/", 1.5, ""},
         R"({"capturedBy":"Bo","capturedAt":"2026-11-06T10:00:00.042Z","appName":"Editor",)"
         R"("windowTitle":"Notes","url":"https://e.org/","scale":1.5,"highlightedAt":""})"},
        // The standard escapes; everything else, non-ASCII included, as it is.
        {{"a\"b\\c\nd\te\x01", "t", "Zoë", "x", "", 1.25, "2026-11-06T10:01:00.000Z"},
         R"({"capturedBy":"a\"b\\c\nd\te\u0001","capturedAt":"t","appName":"Zoë",)"
         R"("windowTitle":"x","url":"","scale":1.25,"highlightedAt":"2026-11-06T10:01:00.000Z"})"},
        {{"", "", "", "", "", 2.0, ""},
         R"({"capturedBy":"","capturedAt":"","appName":"","windowTitle":"","url":"","scale":2.0,"highlightedAt":""})"},
        {{"", "", "", "", "", 1.0 / 3.0, ""},
         R"({"capturedBy":"","capturedAt":"","appName":"","windowTitle":"","url":"","scale":0.3333333333333333,"highlightedAt":""})"},
        {{"", "", "", "", "", nan, ""},
         R"({"capturedBy":"","capturedAt":"","appName":"","windowTitle":"","url":"","scale":null,"highlightedAt":""})"},
        {{"", "", "", "", "", inf, ""},
         R"({"capturedBy":"","capturedAt":"","appName":"","windowTitle":"","url":"","scale":null,"highlightedAt":""})"},
    };
    for (const Case& c : cases) {
        // The cases have no names, so the expected JSON identifies the one that failed.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(footer_options_to_json(c.options), c.json);
    }
}

}  // namespace
}  // namespace tavelmorn
