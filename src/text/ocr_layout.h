#pragma once

#include <string>
#include <vector>

#include "text/ocr_line.h"

namespace tavelmorn {

// Several engines' line lists (in engine order) merged into one: a later engine's line that lies
// mostly on a line kept from an earlier engine is a repeat and is dropped.
std::vector<OcrLine> merge_language_lines(std::vector<std::vector<OcrLine>> lists);

// The lines as one text: top to bottom, left to right within a visual row, one line per line.
std::string lines_to_text(std::vector<OcrLine> lines);

// Removes every line whose text is only Unicode white space, keeping the order of the others.
void drop_blank_lines(std::vector<OcrLine>& lines);

// Stable sorts, ascending in the IEEE 754 total order of the coordinate.
void sort_lines_by_y(std::vector<OcrLine>& lines);
void sort_lines_by_x(std::vector<OcrLine>& lines);

// For each row in order: its lines sorted by x, then their texts.
std::vector<std::string> row_texts_left_to_right(std::vector<std::vector<OcrLine>> rows);

}  // namespace tavelmorn
