#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/geometry.h"
#include "record/record.h"

namespace tavelmorn {

// The record of one highlight image saved beside its evidence pair.
struct HighlightRecord {
    std::uint32_t schema_version = 2;
    // The parent record's id.
    std::string id;
    std::string highlighted_at_utc;
    std::string parent_record_sha256;
    std::vector<HighlightRect> rects;
    std::string highlight_png_file;
    std::string highlight_png_sha256;
    std::string record_sha256;

    bool operator==(const HighlightRecord&) const = default;
};

// "x,y,w,h" of each rectangle, in list order.
std::vector<std::string> format_rect_texts(const std::vector<HighlightRect>& rects);

HighlightRecord build_highlight_record(const Record& parent, std::string highlighted_at,
                                       std::vector<HighlightRect> rects, std::string png_file,
                                       std::span<const std::uint8_t> png);

// The text whose SHA-256 is the highlight's record_sha256: parent id, highlighted_at_utc, parent
// record hash, the rectangles joined with ";", the highlight PNG's hash, joined with "\n".
std::string highlight_hash_text(const HighlightRecord& record);

// The highlight file's text: pretty JSON and one "\n".
std::string highlight_record_to_json(const HighlightRecord& record);

}  // namespace tavelmorn
