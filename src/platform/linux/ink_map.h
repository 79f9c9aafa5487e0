#pragma once

#include <cstdint>
#include <vector>

#include "platform/ocr_engine.h"

namespace tavelmorn::linux_backend {

// An edge that runs at least this far along a column (a panel's side) or a row (a rule, a border)
// is taken for structure, not text. Glyphs of up to about 130 px type stay below it.
inline constexpr std::uint32_t k_structure_run_px = 96;

// Neighbouring pixels differing by more than this in any colour channel make an edge.
inline constexpr int k_edge_contrast = 24;

// An area in pixels of a tile (origin at its top-left corner).
struct TileArea {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Which pixels of a tile may belong to text, one byte per pixel, and how tall its glyphs are: the
// ground on which the tile is cut at its text-free bands (tesseract_pieces.h). It depends on the
// pixels alone, so the engines of every language cut a tile from the same map. The tile must lie
// inside the image.
class InkMap {
  public:
    InkMap(const OcrImage& image, const OcrTile& tile);

    // The tile this map was made of, in pixels of the image.
    const OcrTile& tile() const { return m_tile; }
    // The inked pixels of each row of the area.
    std::vector<std::uint32_t> row_ink(const TileArea& area) const;
    // Per column of the area, whether none of its rows holds ink there.
    std::vector<bool> free_columns(const TileArea& area) const;
    // The narrowest gap between columns that is not taken for a space between words.
    std::uint32_t min_column_gap() const { return m_min_column_gap; }

  private:
    OcrTile m_tile;
    std::vector<std::uint8_t> m_ink;
    std::uint32_t m_min_column_gap = 16;
};

}  // namespace tavelmorn::linux_backend
