#include "text/ocr_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "text/white_space.h"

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

double area(const OcrLine& line) {
    return line.width * line.height;
}

// std::fmin and std::fmax give the other operand when one is NaN, which is the rule wanted here.
double intersection(const OcrLine& a, const OcrLine& b) {
    const double w = std::fmax(std::fmin(a.x + a.width, b.x + b.width) - std::fmax(a.x, b.x), 0.0);
    const double h = std::fmax(std::fmin(a.y + a.height, b.y + b.height) - std::fmax(a.y, b.y), 0.0);
    return w * h;
}

bool repeats(const OcrLine& line, const OcrLine& kept) {
    return intersection(line, kept) > k_duplicate_overlap_share * std::fmin(area(line), area(kept));
}

}  // namespace

std::vector<OcrLine> merge_language_lines(std::vector<std::vector<OcrLine>> lists) {
    std::vector<OcrLine> merged;
    for (auto& list : lists) {
        // A later engine's line is compared only with lines of earlier engines, never with its own list.
        const std::size_t earlier = merged.size();
        for (auto& line : list) {
            const bool duplicate =
                std::any_of(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(earlier),
                            [&](const OcrLine& kept) { return repeats(line, kept); });
            if (!duplicate) {
                merged.push_back(std::move(line));
            }
        }
    }
    return merged;
}

void drop_blank_lines(std::vector<OcrLine>& lines) {
    std::erase_if(lines, [](const OcrLine& line) { return trim_unicode_white_space(line.text).empty(); });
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
