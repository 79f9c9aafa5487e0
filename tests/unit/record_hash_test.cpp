/*
 * Pins the exact bytes that evidence and highlight records are hashed over, starting from the
 * digest and newline helpers that both rest on. Record texts are cleaned first, long texts and the
 * image are reduced to digests, and the items are then joined with line feeds into one hash text
 * whose SHA-256 becomes the record hash. A highlight puts its parent's record hash into its own
 * hash text, so the two records form a chain. Changing the order, the separators or the set of
 * hashed fields changes these results, and records already saved would no longer match their
 * hashes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/sample_stage.h"
#include "record/highlight_record.h"
#include "record/newlines.h"
#include "record/record.h"
#include "record/sha256.h"

namespace tavelmorn {
namespace {

// The SHA-256 of zero bytes. A record without OCR or area text carries this digest in the text's
// place, not a blank.
constexpr const char* empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(std::string_view()), empty_sha256);
    EXPECT_EQ(sha256_hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long. With the padding bit and the 8-byte length it no longer fits
    // one 64-byte block, so it exercises a second block.
    EXPECT_EQ(sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x80};
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // the string at once. The check shows that the byte and text overloads agree, even for bytes
    // above 0x7F.
    EXPECT_EQ(sha256_hex(bytes), sha256_hex(std::string_view("\x00\xFF\x80", 3)));
}

// CR LF counts as one break and a lone CR as one, taken from left to right. So "\r\r\n" is a CR
// and then a CR LF, giving two line feeds, and "\n\r\n\r" splits into LF, CR LF, CR and gives
// three.
TEST(NormalizeNewlines, Cases) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\r\r\nb", "a\n\nb"},
        {"\n\r", "\n\n"},
        {"\r\n\r\n", "\n\n"},
        {"\r", "\n"},
        {"", ""},
        {"\n\r\n\r", "\n\n\n"},
        // Other separators and control characters stay.
        {"a\tb\fc\xE2\x80\xA8"
         "d\xC2\x85"
         "e\x0B",
         "a\tb\fc\xE2\x80\xA8"
         "d\xC2\x85"
         "e\x0B"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_newlines(c.in), c.out);
}

using fakes::worked_example_meta;

// A capture with no URL and with empty OCR and area texts. Tests that need a text start from this
// and set only the fields they are about.
SourceText no_text() {
    SourceText text;
    text.url_source = "none";
    text.url_reason = "not_browser";
    text.ocr = OcrResult{"", "tesseract", {"en-US"}, ""};
    text.a11y_reason = "empty";
    return text;
}

TEST(BuildRecord, WorkedExampleHashText) {
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    const Record record = build_record(worked_example_meta(), no_text(), png);
    const std::string text = record_hash_text(record);
    // 36 + 24 + 5 + 6 + 7 + 19 + 0 characters for the first seven items, three digests of 64, and
    // nine line feeds between the ten items: 97 + 192 + 9 = 298.
    EXPECT_EQ(text.size(), 298u);
    // The missing URL still takes up its own empty line, so later items keep their place. Nothing
    // follows the image digest, not even a line feed.
    EXPECT_EQ(text, std::string("0190f5c2-7a1b-7c3d-8e4f-0123456789ab\n"
                                "2024-07-01T12:34:56.789Z\n"
                                "Lab 3\n"
                                "window\n"
                                "Notepad\n"
                                "notes.txt - Notepad\n"
                                "\n") +
                        empty_sha256 + "\n" + empty_sha256 + "\n" + sha256_hex(png));
    // The stored hash must be reproducible from the finished record alone, since that is how a
    // reader can check it later.
    EXPECT_EQ(record.record_sha256, sha256_hex(text));
    EXPECT_EQ(record.ocr_text_sha256, empty_sha256);
    EXPECT_EQ(record.a11y_text_sha256, empty_sha256);
    EXPECT_EQ(record.png_sha256, sha256_hex(png));
    EXPECT_EQ(record.png_file, "0190f5c2-7a1b-7c3d-8e4f-0123456789ab.png");
    EXPECT_EQ(record.schema_version, 2u);
}

TEST(BuildRecord, NormalisesAndHashesTheNormalisedTexts) {
    Meta meta = worked_example_meta();
    meta.captured_by = "a\r\nb";
    meta.source.app_name = "App\r";
    // A lone CR followed by a CR LF, so two line breaks must remain and not one or three.
    meta.source.window_title = "t\r\r\nu";
    SourceText text = no_text();
    text.url = "https://x.test/\r\n";
    text.url_source = "address_bar";
    text.ocr.text = "line 1\r\nline 2";
    text.a11y_text = "area\rtext";
    const std::vector<std::uint8_t> png = {1, 2, 3};
    const Record record = build_record(meta, text, png);

    EXPECT_EQ(record.captured_by, "a\nb");
    EXPECT_EQ(record.source.app_name, "App\n");
    EXPECT_EQ(record.source.window_title, "t\n\nu");
    EXPECT_EQ(record.url, "https://x.test/\n");
    EXPECT_EQ(record.ocr_text, "line 1\nline 2");
    // The digest covers the normalised text, so it can be recomputed from the text that the record
    // holds.
    EXPECT_EQ(record.ocr_text_sha256, sha256_hex(std::string_view("line 1\nline 2")));
    EXPECT_EQ(record.a11y_text, "area\ntext");
    EXPECT_EQ(record.a11y_text_sha256, sha256_hex(std::string_view("area\ntext")));
    // What is not hashed is copied unchanged.
    EXPECT_EQ(record.source.process, meta.source.process);
    EXPECT_EQ(record.source.selection, "frontmost");
    EXPECT_EQ(record.url_source, "address_bar");
    // Left over from no_text() although a URL is now set: build_record copies the reason as given
    // and doesn't reconcile it with the URL source.
    EXPECT_EQ(record.url_reason, "not_browser");
    EXPECT_EQ(record.ocr, (OcrInfo{"tesseract", {"en-US"}, ""}));
    EXPECT_EQ(record.a11y.reason, "empty");
    EXPECT_EQ(record.monitor, meta.monitor);
    EXPECT_EQ(record.client, meta.client);

    // The captured-by "a CR LF b" puts a on line 3 and b on line 4; every later item moves down one.
    const std::string hash_text = record_hash_text(record);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = hash_text.find('\n'); nl != std::string::npos; nl = hash_text.find('\n', start)) {
        lines.push_back(hash_text.substr(start, nl - start));
        start = nl + 1;
    }
    // The last item has no line feed after it, so the loop ends before reaching it and it has to
    // be added here.
    lines.push_back(hash_text.substr(start));
    // Ten items plus the breaks inside them: one in the name, one in the app name, two in the
    // title and one in the URL, so 10 + 5 = 15. The break in the OCR text adds no line because
    // only its digest is listed.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[2], "a");
    EXPECT_EQ(lines[3], "b");
    EXPECT_EQ(lines[4], "window");
    EXPECT_EQ(lines[5], "App");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "t");
    EXPECT_EQ(lines[14], record.png_sha256);
    EXPECT_EQ(record.record_sha256, sha256_hex(hash_text));
}

// Each variant is built anew from the example and differs in one field, so a changed or unchanged
// hash speaks for that field alone. A field added to the hash text belongs in the first group, any
// other in the second.
TEST(BuildRecord, EveryHashedFieldChangesTheRecordHash) {
    const std::vector<std::uint8_t> png = {1};
    const std::string base = build_record(worked_example_meta(), no_text(), png).record_sha256;
    // Takes a callable that edits a fresh Meta, so no change leaks into the next check. The lambda
    // with_text does the same for the texts.
    const auto with_meta = [&](auto change) {
        Meta meta = worked_example_meta();
        change(meta);
        return build_record(meta, no_text(), png).record_sha256;
    };
    const auto with_text = [&](auto change) {
        SourceText text = no_text();
        change(text);
        return build_record(worked_example_meta(), text, png).record_sha256;
    };
    EXPECT_NE(with_meta([](Meta& m) { m.id[0] = '1'; }), base);
    EXPECT_NE(with_meta([](Meta& m) { m.captured_at_utc[0] = '1'; }), base);
    EXPECT_NE(with_meta([](Meta& m) { m.captured_by = "Lab 4"; }), base);
    EXPECT_NE(with_meta([](Meta& m) { m.mode = "monitor"; }), base);
    EXPECT_NE(with_meta([](Meta& m) { m.source.app_name = "Notepad2"; }), base);
    EXPECT_NE(with_meta([](Meta& m) { m.source.window_title = ""; }), base);
    EXPECT_NE(with_text([](SourceText& t) { t.url = "u"; }), base);
    EXPECT_NE(with_text([](SourceText& t) { t.ocr.text = "o"; }), base);
    EXPECT_NE(with_text([](SourceText& t) { t.a11y_text = "a"; }), base);
    EXPECT_NE(build_record(worked_example_meta(), no_text(), std::vector<std::uint8_t>{2}).record_sha256,
              base);
    // Outside the hash: process, selection, URL source and reason, OCR block, area reason, monitor, client.
    EXPECT_EQ(with_meta([](Meta& m) { m.source.process = Process{}; }), base);
    EXPECT_EQ(with_meta([](Meta& m) { m.source.selection = "none"; }), base);
    EXPECT_EQ(with_meta([](Meta& m) { m.monitor.id = 1; }), base);
    EXPECT_EQ(with_meta([](Meta& m) { m.client.timezone = ""; }), base);
    // These three values all differ from the ones in no_text(). An equal hash would prove nothing
    // if the edit left the field as it was.
    EXPECT_EQ(with_text([](SourceText& t) { t.url_reason = "x"; }), base);
    EXPECT_EQ(with_text([](SourceText& t) { t.ocr.reason = "timeout"; }), base);
    EXPECT_EQ(with_text([](SourceText& t) { t.a11y_reason = ""; }), base);
}

// The byte FF can't occur in UTF-8, and C3 at the end of a text lacks its second byte. Each
// becomes U+FFFD, the bytes EF BF BD, and the OCR digest is taken after that replacement. An empty
// image is accepted here.
TEST(BuildRecord, InvalidUtf8FromTheDesktopBecomesReplacementCharacters) {
    Meta meta = worked_example_meta();
    meta.source.window_title = "bad \xFF title";
    SourceText text = no_text();
    text.ocr.text = "ocr \xC3";
    const Record record = build_record(meta, text, std::vector<std::uint8_t>{});
    EXPECT_EQ(record.source.window_title, "bad \xEF\xBF\xBD title");
    EXPECT_EQ(record.ocr_text, "ocr \xEF\xBF\xBD");
    EXPECT_EQ(record.ocr_text_sha256, sha256_hex(record.ocr_text));
}

TEST(HighlightRecord, HashTextAndFields) {
    const Record parent = build_record(worked_example_meta(), no_text(), std::vector<std::uint8_t>{7});
    const std::vector<std::uint8_t> png = {9, 9};
    const HighlightRecord h = build_highlight_record(
        parent, "2024-07-01T12:40:00.000Z", {HighlightRect{10, 20, 30, 40}, HighlightRect{0, 0, 5, 5}},
        "0190f5c2-7a1b-7c3d-8e4f-0123456789ab.highlight.png", png);
    // Each rectangle is written as its four numbers with commas, in the order they were given. The
    // hash text then joins the rectangles with semicolons, so reordering them changes the hash.
    EXPECT_EQ(format_rect_texts(h.rects), (std::vector<std::string>{"10,20,30,40", "0,0,5,5"}));
    const std::string text = highlight_hash_text(h);
    // Five items: the id shared with the parent, the highlight's own time, the parent's record
    // hash, the rectangles and the digest of the highlight image.
    EXPECT_EQ(text, "0190f5c2-7a1b-7c3d-8e4f-0123456789ab\n2024-07-01T12:40:00.000Z\n" +
                        parent.record_sha256 + "\n10,20,30,40;0,0,5,5\n" + sha256_hex(png));
    EXPECT_EQ(h.record_sha256, sha256_hex(text));
    EXPECT_EQ(h.id, parent.id);
    EXPECT_EQ(h.parent_record_sha256, parent.record_sha256);
    EXPECT_EQ(h.highlight_png_sha256, sha256_hex(png));
    EXPECT_EQ(h.highlight_png_file, "0190f5c2-7a1b-7c3d-8e4f-0123456789ab.highlight.png");
    EXPECT_EQ(h.schema_version, 2u);

    const HighlightRecord none = build_highlight_record(parent, "t", {}, "f.png", png);
    // With no rectangles their line stays, but empty, which is why two line feeds meet. The file
    // name "f.png" doesn't appear, so it is outside the hash.
    EXPECT_EQ(highlight_hash_text(none),
              parent.id + "\nt\n" + parent.record_sha256 + "\n\n" + sha256_hex(png));
    // 4294967295 is the largest unsigned 32-bit value. Formatting it through a signed 32-bit type
    // would give -1 and so another hash.
    EXPECT_EQ(format_rect_texts({HighlightRect{4294967295u, 0, 1, 100}}),
              (std::vector<std::string>{"4294967295,0,1,100"}));
}

}  // namespace
}  // namespace tavelmorn
