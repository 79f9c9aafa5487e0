#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/ink_map.h"
#include "platform/ocr_engine.h"

namespace tavelmorn::linux_backend {

// Tesseract recognises one image on one thread, and a dense screen costs it seconds. The backend
// therefore cuts a tile into pieces that are recognised side by side, and cuts only through bands
// that hold no text, so that no line is ever cut:
//
// - Across rows: the tile is cut into strips at every band of text-free rows.
// - Along columns: consecutive strips that share a text-free gap between columns (at least as wide
//   as their text is high, so never a space between words, whatever the type's size) are cut apart
//   there, and each column is cut again the same way. Columns
//   side by side thus never end up in one thin piece, where Tesseract's layout analysis would no
//   longer see them as columns and would run their rows together.
// - The strips of one column are packed back together into pieces of about equal amounts of text.
//
// A band holds no text when nothing in it changes except structure: the edges of panels, borders
// and rules, which run much longer than any glyph (k_structure_run_px). Whatever is not sure to be
// free of text counts as text, so a doubtful band is never cut.

// A band of rows must be at least this high to be cut in its middle, so that either piece keeps
// some background above or below its text.
inline constexpr std::uint32_t k_min_cut_band_rows = 3;

// The map's tile cut into pieces as above, about `wanted` of them (more where columns force it), in
// reading order: top to bottom, a column's pieces before those of the column to its right. The
// pieces do not overlap and lie inside the tile. One piece, the tile itself, when `wanted` is 1 or
// less or the tile has no text-free band to cut at.
std::vector<OcrTile> split_at_text_free_bands(const InkMap& map, std::size_t wanted);

// The same for a tile of the image (which it must lie inside), with a map of its own.
std::vector<OcrTile> split_at_text_free_bands(const OcrImage& image, const OcrTile& tile, std::size_t wanted);

}  // namespace tavelmorn::linux_backend
