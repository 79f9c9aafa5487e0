/*
 * Builds the record that ties a highlight image to its parent record through hashes, and renders
 * it as JSON. build_highlight_record fills the fields, then hashes the text that
 * highlight_hash_text makes from them. The JSON step writes the stored hash without recomputing
 * it, so a hashed field changed after building leaves record_sha256 out of date.
 */
#include "record/highlight_record.h"

#include <fmt/format.h>

#include "record/sha256.h"

namespace tavelmorn {

std::vector<std::string> format_rect_texts(const std::vector<HighlightRect>& rects) {
    std::vector<std::string> texts;
    texts.reserve(rects.size());
    // A rectangle at x 10, y 20 with width 30 and height 40 gives "10,20,30,40". This text enters
    // the record hash, so changing its form changes the hashes.
    for (const HighlightRect& r : rects) texts.push_back(fmt::format("{},{},{},{}", r.x, r.y, r.w, r.h));
    return texts;
}

HighlightRecord build_highlight_record(const Record& parent, std::string highlighted_at,
                                       std::vector<HighlightRect> rects, std::string png_file,
                                       std::span<const std::uint8_t> png) {
    HighlightRecord record;
    record.highlight_png_sha256 = sha256_hex(png);
    record.id = parent.id;
    record.highlighted_at_utc = std::move(highlighted_at);
    record.parent_record_sha256 = parent.record_sha256;
    record.rects = std::move(rects);
    record.highlight_png_file = std::move(png_file);
    // Must come after the id, time, parent hash, rectangles and image hash are set, since the hash
    // text reads all five. It does not read record_sha256 itself.
    record.record_sha256 = sha256_hex(highlight_hash_text(record));
    // The schema version and the PNG file name are not part of the hash text.
    record.schema_version = 2;
    return record;
}

std::string highlight_hash_text(const HighlightRecord& record) {
    std::string rects;
    for (const std::string& text : format_rect_texts(record.rects)) {
        // Each rectangle's text is at least its commas, so an empty string here means the first
        // one. Two rectangles give "1,2,3,4;5,6,7,8"; an empty list leaves the fourth line of the
        // hash text empty.
        if (!rects.empty()) rects.push_back(';');
        rects += text;
    }
    return fmt::format("{}\n{}\n{}\n{}\n{}", record.id, record.highlighted_at_utc,
                       record.parent_record_sha256, rects, record.highlight_png_sha256);
}

std::string highlight_record_to_json(const HighlightRecord& record) {
    json::Value rects = json::Value::array();
    // The rectangles keep their list order here as in the hash text, so a reader can rebuild that
    // text from the JSON.
    for (const HighlightRect& r : record.rects) {
        json::Value rect = json::Value::object();
        rect.set("x", json::Value::unsigned_integer(r.x))
            .set("y", json::Value::unsigned_integer(r.y))
            .set("w", json::Value::unsigned_integer(r.w))
            .set("h", json::Value::unsigned_integer(r.h));
        rects.push(std::move(rect));
    }
    json::Value v = json::Value::object();
    v.set("schema_version", json::Value::unsigned_integer(record.schema_version))
        .set("id", json::Value::string(record.id))
        .set("highlighted_at_utc", json::Value::string(record.highlighted_at_utc))
        .set("parent_record_sha256", json::Value::string(record.parent_record_sha256))
        .set("rects", std::move(rects))
        .set("highlight_png_file", json::Value::string(record.highlight_png_file))
        .set("highlight_png_sha256", json::Value::string(record.highlight_png_sha256))
        .set("record_sha256", json::Value::string(record.record_sha256));
    return json::to_pretty(v) + "\n";
}

}  // namespace tavelmorn
