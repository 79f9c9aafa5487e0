/*
 * Checks, character by character, the JSON text that the record writers produce. A fixed capture,
 * stamp and fake system go through client_info and build_meta into a Meta, and meta_to_json writes
 * that as the stage text. For a finished record, build_record joins the Meta with the source texts
 * and the PNG bytes, while build_highlight_record ties a highlight to its parent record. Expected
 * texts are compared whole in the layout tests, so key order, indentation and the closing newline
 * belong to the format. The example helpers return fresh values, so a test may change its own
 * without touching another's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fakes/fake_system.h"
#include "record/client.h"
#include "record/highlight_record.h"
#include "record/meta.h"
#include "record/record.h"
#include "record/sha256.h"

namespace tavelmorn {
namespace {

// The Windows machine of the worked example, through the fake system.
fakes::FakeSystem example_system() {
    fakes::FakeSystem system;
    system.os = "windows";
    system.version = "10.0.22631";
    system.timezone = std::string("Europe/Berlin");
    // client_info turns this into minutes and flips the sign: 7200 / 60 = 120, written as -120 in
    // the expected texts.
    system.offset_seconds = 7200;
    return system;
}

// The bounds of the captured area differ from those of the monitor, so a mix-up of the two would
// show in the monitor block of the JSON. Neither the captured area nor the PNG bytes appear in the
// stage text.
Capture example_capture() {
    Capture capture;
    capture.png = {0x89, 'P', 'N', 'G'};
    capture.app_name = "Notepad";
    capture.exe_name = "notepad.exe";
    capture.window_title = "notes.txt - Notepad";
    capture.has_process = true;
    capture.pid = 4312;
    capture.bounds = Bounds{100, 100, 800, 600};
    capture.monitor_bounds = Bounds{0, 0, 2560, 1440};
    // 1.25 is a sum of powers of two, so binary floating point holds it exactly and it prints
    // without rounding digits.
    capture.scale_factor = 1.25;
    capture.monitor_id = 65537;
    capture.mode = CaptureMode::Window;
    return capture;
}

// Fixed instead of drawn from new_capture_id, because the expected texts contain the id and the
// time literally.
const CaptureStamp example_stamp{"0190f5c2-7a1b-7c3d-8e4f-0123456789ab", "2024-07-01T12:34:56.789Z"};

// The raw text starts with the brace right after the parenthesis and ends with one newline after
// the last brace. Both count in the comparison, so reformatting this literal changes what the test
// demands.
constexpr const char* example_stage_json = R"({
  "id": "0190f5c2-7a1b-7c3d-8e4f-0123456789ab",
  "captured_at_utc": "2024-07-01T12:34:56.789Z",
  "captured_by": "Lab 3",
  "mode": "window",
  "source": {
    "app_name": "Notepad",
    "process": {
      "pid": 4312,
      "exe_name": "notepad.exe"
    },
    "window_title": "notes.txt - Notepad",
    "selection": "frontmost"
  },
  "monitor": {
    "id": 65537,
    "bounds": {
      "x": 0,
      "y": 0,
      "width": 2560,
      "height": 1440
    },
    "scale_factor": 1.25
  },
  "client": {
    "os": "windows",
    "os_version": "10.0.22631",
    "app_name": "Tavelmorn Screenshot",
    "app_version": "0.2.0",
    "timezone": "Europe/Berlin",
    "timezone_offset_minutes": -120
  }
}
)";

TEST(MetaToJson, WorkedExampleByteForByte) {
    const auto system = example_system();
    const Meta meta = build_meta(example_stamp, example_capture(), "Lab 3",
                                 client_info(system, "Tavelmorn Screenshot", "0.2.0"));
    EXPECT_EQ(meta_to_json(meta), example_stage_json);
    // What the writer writes, the reader reads back unchanged.
    auto back = parse_meta_json(meta_to_json(meta));
    // Ends the test on failure, since the next check reads the value and a failed result has none.
    // The streamed error text is evaluated only when the check fails.
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, meta);
}

TEST(MetaToJson, AbsentProcessValuesAreNullAndTextsEscaped) {
    Capture capture = example_capture();
    capture.has_process = false;
    capture.pid = 0;
    capture.exe_name.reset();
    capture.window_title = "t\x01\tab \xC3\xA9 a/b \x7F \"q\" \\";
    const auto system = example_system();
    const std::string json =
        meta_to_json(build_meta(example_stamp, capture, "a\r\nb", client_info(system, "P", "1")));
    // The keys stay in the text with null as their value. Six spaces are three levels of nesting:
    // record, source, process.
    EXPECT_NE(json.find("      \"pid\": null,\n      \"exe_name\": null\n"), std::string::npos) << json;
    // Raw literals leave backslashes alone, which suits the escaped parts, but they cannot express
    // \xC3 or \x7F. So ordinary literals stand between them, and the compiler joins all the pieces
    // into one search text.
    EXPECT_NE(json.find(R"("window_title": "t\u0001\tab )"
                        "\xC3\xA9"
                        R"( a/b )"
                        "\x7F"
                        R"( \"q\" \\",)"),
              std::string::npos)
        << json;
    // The stage record keeps the captured-by text as it came.
    EXPECT_NE(json.find(R"("captured_by": "a\r\nb",)"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with("}\n") && !json.ends_with("\n\n"));
}

// A whole factor keeps its .0, and a float widened to double shows the digits of the widened
// value: 1.1f becomes 1.100000023841858, while 1.25f is exact. JSON has no form for NaN or
// infinity, so both become null.
TEST(MetaToJson, ScaleFactorForms) {
    const struct {
        double scale;
        const char* text;
    } cases[] = {
        {1.0, "\"scale_factor\": 1.0\n"},
        {1.5, "\"scale_factor\": 1.5\n"},
        {static_cast<double>(1.25f), "\"scale_factor\": 1.25\n"},
        {static_cast<double>(1.1f), "\"scale_factor\": 1.100000023841858\n"},
        {std::numeric_limits<double>::quiet_NaN(), "\"scale_factor\": null\n"},
        {std::numeric_limits<double>::infinity(), "\"scale_factor\": null\n"},
    };
    const auto system = example_system();
    for (const auto& c : cases) {
        Capture capture = example_capture();
        capture.scale_factor = c.scale;
        const std::string json =
            meta_to_json(build_meta(example_stamp, capture, "", client_info(system, "P", "1")));
        // The newline at the end of c.text closes the number, so a longer number that merely
        // begins with the same digits does not match.
        EXPECT_NE(json.find(c.text), std::string::npos) << c.text << json;
        // A stage file with a null factor cannot be read back.
        EXPECT_EQ(parse_meta_json(json).has_value(), std::isfinite(c.scale)) << c.text;
    }
}

// With app name and title present, window mode gives frontmost and the other two modes give
// frontmost_unchecked. Without them the selection is none in every mode, even though has_process
// stays set here.
TEST(BuildMeta, SelectionAndAbsentSource) {
    const struct {
        CaptureMode mode;
        bool has_app;
        const char* mode_text;
        const char* selection;
    } cases[] = {
        {CaptureMode::Window, true, "window", "frontmost"},
        {CaptureMode::Region, true, "region", "frontmost_unchecked"},
        {CaptureMode::Monitor, true, "monitor", "frontmost_unchecked"},
        {CaptureMode::Window, false, "window", "none"},
        {CaptureMode::Region, false, "region", "none"},
        {CaptureMode::Monitor, false, "monitor", "none"},
    };
    for (const auto& c : cases) {
        Capture capture = example_capture();
        capture.mode = c.mode;
        if (!c.has_app) {
            capture.app_name.reset();
            capture.window_title.reset();
        }
        const Meta meta = build_meta(example_stamp, capture, "x", Client{});
        EXPECT_EQ(meta.mode, c.mode_text);
        EXPECT_EQ(meta.source.selection, c.selection) << c.mode_text << c.has_app;
        // An absent app name or title becomes an empty text in Meta, unlike the pid, which stays
        // absent.
        EXPECT_EQ(meta.source.app_name, c.has_app ? "Notepad" : "");
        EXPECT_EQ(meta.source.window_title, c.has_app ? "notes.txt - Notepad" : "");
    }
    Capture no_process = example_capture();
    no_process.has_process = false;
    no_process.pid = 99;  // ignored without the flag
    EXPECT_EQ(build_meta(example_stamp, no_process, "", Client{}).source.process.pid, std::nullopt);
    // The monitor is the whole monitor, not the captured area.
    const Meta meta = build_meta(example_stamp, example_capture(), "", Client{});
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(meta.monitor.bounds, (Bounds{0, 0, 2560, 1440}));
}

// The offset is cut toward zero and negated: 20700 / 60 = 345 gives -345. The 59-second cases tell
// cutting from rounding down, which would turn -59 seconds into a whole minute.
TEST(ClientInfo, OffsetsAndTimeZone) {
    const struct {
        std::int64_t offset_seconds;
        std::int32_t minutes;
    } cases[] = {
        {3600, -60}, {-18000, 300}, {19800, -330}, {20700, -345}, {-12600, 210}, {0, 0}, {-59, 0}, {59, 0},
    };
    for (const auto& c : cases) {
        fakes::FakeSystem system;
        system.offset_seconds = c.offset_seconds;
        EXPECT_EQ(client_info(system, "P", "1").timezone_offset_minutes, c.minutes) << c.offset_seconds;
    }
    fakes::FakeSystem system;
    // A failed zone lookup leaves the name empty and does not stop the other fields from being
    // filled. The values linux and 6.1.0 below are what FakeSystem holds when a test sets nothing.
    system.timezone = std::unexpected(std::string("no zone (os error 2)"));
    const Client client = client_info(system, "Tavelmorn Screenshot", "0.2.0");
    EXPECT_EQ(client.timezone, "");
    EXPECT_EQ(client.os, "linux");
    EXPECT_EQ(client.os_version, "6.1.0");
    EXPECT_EQ(client.app_name, "Tavelmorn Screenshot");
    EXPECT_EQ(client.app_version, "0.2.0");
}

SourceText example_text() {
    SourceText text;
    text.url = "https://example.test/a?b=c";
    text.url_source = "address_bar";
    text.url_reason = "";
    // The CRLF is deliberate input: the record must hold a single newline in its place, and the
    // hash must cover the text after that change.
    text.ocr = OcrResult{"Hello\r\nWorld", "tesseract", {"de-DE", "en-US"}, ""};
    text.a11y_text = "";
    text.a11y_reason = "empty";
    return text;
}

TEST(RecordToJson, LayoutAndKeyOrder) {
    const auto system = example_system();
    const Meta meta = build_meta(example_stamp, example_capture(), "Lab 3",
                                 client_info(system, "Tavelmorn Screenshot", "0.2.0"));
    // These bytes are no real image. build_record takes them as they are, and png_sha256 is their
    // hash.
    const std::vector<std::uint8_t> png = {1, 2, 3};
    const Record record = build_record(meta, example_text(), png);
    // Each raw piece before a hash ends with the opening quote, and the next piece begins with the
    // closing one. The std::string around the first piece makes + join strings; two bare literals
    // cannot be added.
    const std::string expected = std::string(R"({
  "schema_version": 2,
  "id": "0190f5c2-7a1b-7c3d-8e4f-0123456789ab",
  "captured_at_utc": "2024-07-01T12:34:56.789Z",
  "captured_by": "Lab 3",
  "mode": "window",
  "source": {
    "app_name": "Notepad",
    "process": {
      "pid": 4312,
      "exe_name": "notepad.exe"
    },
    "window_title": "notes.txt - Notepad",
    "selection": "frontmost"
  },
  "url": "https://example.test/a?b=c",
  "url_source": "address_bar",
  "url_reason": "",
  "ocr_text": "Hello\nWorld",
  "ocr_text_sha256": ")") + sha256_hex(std::string_view("Hello\nWorld")) +
                                 R"(",
  "ocr": {
    "engine": "tesseract",
    "languages": [
      "de-DE",
      "en-US"
    ],
    "reason": ""
  },
  "a11y_text": "",
  "a11y_text_sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
  "a11y": {
    "reason": "empty"
  },
  "png_file": "0190f5c2-7a1b-7c3d-8e4f-0123456789ab.png",
  "png_sha256": ")" + sha256_hex(png) +
                                 R"(",
  "record_sha256": ")" + record.record_sha256 +
                                 R"(",
  "monitor": {
    "id": 65537,
    "bounds": {
      "x": 0,
      "y": 0,
      "width": 2560,
      "height": 1440
    },
    "scale_factor": 1.25
  },
  "client": {
    "os": "windows",
    "os_version": "10.0.22631",
    "app_name": "Tavelmorn Screenshot",
    "app_version": "0.2.0",
    "timezone": "Europe/Berlin",
    "timezone_offset_minutes": -120
  }
}
)";
    EXPECT_EQ(record_to_json(record), expected);

    // A filled list takes one line per item, but an empty one stays on the key's own line as [].
    SourceText no_languages = example_text();
    no_languages.ocr.languages.clear();
    EXPECT_NE(record_to_json(build_record(meta, no_languages, png)).find("\"languages\": [],\n"),
              std::string::npos);
}

TEST(HighlightRecordToJson, Layout) {
    Record parent;
    parent.id = "0190f5c2-7a1b-7c3d-8e4f-0123456789ab";
    // A made-up hash: finding it unchanged in the text shows that it is copied from the parent and
    // not computed anew.
    parent.record_sha256 = std::string(64, 'a');
    const std::vector<std::uint8_t> png = {5};
    const HighlightRecord h = build_highlight_record(
        parent, "2024-07-01T12:40:00.000Z", {HighlightRect{10, 20, 30, 40}, HighlightRect{0, 0, 5, 5}},
        "0190f5c2-7a1b-7c3d-8e4f-0123456789ab.highlight.png", png);
    const std::string expected = std::string(R"({
  "schema_version": 2,
  "id": "0190f5c2-7a1b-7c3d-8e4f-0123456789ab",
  "highlighted_at_utc": "2024-07-01T12:40:00.000Z",
  "parent_record_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "rects": [
    {
      "x": 10,
      "y": 20,
      "w": 30,
      "h": 40
    },
    {
      "x": 0,
      "y": 0,
      "w": 5,
      "h": 5
    }
  ],
  "highlight_png_file": "0190f5c2-7a1b-7c3d-8e4f-0123456789ab.highlight.png",
  "highlight_png_sha256": ")") + sha256_hex(png) +
                                 R"(",
  "record_sha256": ")" + h.record_sha256 +
                                 R"("
}
)";
    EXPECT_EQ(highlight_record_to_json(h), expected);
    // The time and file name go in as given, with no check of their form, and a highlight without
    // rectangles is still a valid record.
    const HighlightRecord empty = build_highlight_record(parent, "t", {}, "f.png", png);
    EXPECT_NE(highlight_record_to_json(empty).find("  \"rects\": [],\n"), std::string::npos);
}

}  // namespace
}  // namespace tavelmorn
