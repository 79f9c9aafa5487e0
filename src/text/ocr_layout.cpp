#include "text/ocr_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelmorn {

namespace {

// Share of the smaller box that a later engine's line must cover on an earlier line to be a repeat.
constexpr double k_duplicate_overlap_share = 0.5;
// Share of a line's height: the line joins a row when the row's anchor reaches below this point.
constexpr double k_row_height_share = 0.5;

// A key whose signed integer order is the IEEE 754 total order of the value: negative zero before
// positive zero, and NaN (with a clear sign bit, as every arithmetic NaN here) after every number.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

double area(const OcrLine& line) { return line.width * line.height; }

// std::fmin and std::fmax give the other operand when one is NaN, which is the rule wanted here.
double intersection(const OcrLine& a, const OcrLine& b) {
    const double w = std::fmax(std::fmin(a.x + a.width, b.x + b.width) - std::fmax(a.x, b.x), 0.0);
    const double h = std::fmax(std::fmin(a.y + a.height, b.y + b.height) - std::fmax(a.y, b.y), 0.0);
    return w * h;
}

bool repeats(const OcrLine& line, const OcrLine& kept) {
    return intersection(line, kept) > k_duplicate_overlap_share * std::fmin(area(line), area(kept));
}

// The next scalar value of UTF-8 text, or none for a byte that does not start a valid sequence
// (which then counts as one non-blank character).
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return value;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto scalar = next_scalar(text, pos);
        if (!scalar || !is_white_space(*scalar)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<OcrLine> merge_language_lines(std::vector<std::vector<OcrLine>> lists) {
    std::vector<OcrLine> merged;
    for (auto& list : lists) {
        // A later engine's line is compared only with lines of earlier engines, never with its own list.
        const std::size_t earlier = merged.size();
        for (auto& line : list) {
            const bool duplicate = std::any_of(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(earlier),
                                               [&](const OcrLine& kept) { return repeats(line, kept); });
            if (!duplicate) {
                merged.push_back(std::move(line));
            }
        }
    }
    return merged;
}

void drop_blank_lines(std::vector<OcrLine>& lines) {
    std::erase_if(lines, [](const OcrLine& line) { return is_blank(line.text); });
}

void sort_lines_by_y(std::vector<OcrLine>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const OcrLine& a, const OcrLine& b) {
        return total_order_key(a.y) < total_order_key(b.y);
    });
}

void sort_lines_by_x(std::vector<OcrLine>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const OcrLine& a, const OcrLine& b) {
        return total_order_key(a.x) < total_order_key(b.x);
    });
}

std::vector<std::string> row_texts_left_to_right(std::vector<std::vector<OcrLine>> rows) {
    std::vector<std::string> texts;
    for (auto& row : rows) {
        sort_lines_by_x(row);
        for (auto& line : row) {
            texts.push_back(std::move(line.text));
        }
    }
    return texts;
}

std::string lines_to_text(std::vector<OcrLine> lines) {
    drop_blank_lines(lines);
    sort_lines_by_y(lines);
    std::vector<std::vector<OcrLine>> rows;
    for (auto& line : lines) {
        // The anchor is the row's first (topmost) line, so a row never creeps downwards line by line.
        if (!rows.empty()) {
            const OcrLine& anchor = rows.back().front();
            if (anchor.y + anchor.height > line.y + k_row_height_share * line.height) {
                rows.back().push_back(std::move(line));
                continue;
            }
        }
        rows.push_back({});
        rows.back().push_back(std::move(line));
    }
    std::string text;
    bool first = true;
    for (const auto& line_text : row_texts_left_to_right(std::move(rows))) {
        if (!first) {
            text += '\n';
        }
        text += line_text;
        first = false;
    }
    return text;
}

}  // namespace tavelmorn
