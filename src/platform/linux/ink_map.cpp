#include "platform/linux/ink_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tavelmorn::linux_backend {
namespace {

constexpr std::uint32_t k_no_run = std::numeric_limits<std::uint32_t>::max();

bool unlike(const std::uint8_t* a, const std::uint8_t* b) {
    // Flat backgrounds are the common case: equal pixels are settled without looking at channels.
    if (std::memcmp(a, b, 4) == 0) return false;
    return std::abs(a[0] - b[0]) > k_edge_contrast || std::abs(a[1] - b[1]) > k_edge_contrast ||
           std::abs(a[2] - b[2]) > k_edge_contrast;
}

}  // namespace

InkMap::InkMap(const OcrImage& image, const OcrTile& tile) : m_tile(tile) {
    const std::uint32_t w = tile.width;
    const std::uint32_t h = tile.height;
    m_ink.assign(static_cast<std::size_t>(w) * h, 0);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    const auto row_at = [&](std::uint32_t y) {
        return image.rgba.data() + (static_cast<std::size_t>(tile.y) + y) * stride +
               static_cast<std::size_t>(tile.x) * 4;
    };
    const auto mark = [&](std::uint32_t x, std::uint32_t y) {
        m_ink[static_cast<std::size_t>(y) * w + x] = 1;
    };

    // Edges across a row (a pixel unlike its left neighbour) belong to text unless they continue
    // down the same column for k_structure_run_px rows or more. Per column, the row where the
    // current run of such edges began; the lengths of the short runs tell the height of the type.
    std::vector<std::uint32_t> run_start(w, k_no_run);
    std::vector<std::uint32_t> glyph_runs(k_structure_run_px, 0);
    const auto end_run = [&](std::uint32_t x, std::uint32_t end) {
        const std::uint32_t length = end - run_start[x];
        if (length < k_structure_run_px) {
            ++glyph_runs[length];
            for (std::uint32_t r = run_start[x]; r < end; ++r) {
                mark(x, r);
                mark(x - 1, r);
            }
        }
        run_start[x] = k_no_run;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = row_at(y);
        for (std::uint32_t x = 1; x < w; ++x) {
            const bool edge = unlike(row + x * 4, row + (x - 1) * 4);
            if (edge && run_start[x] == k_no_run) {
                run_start[x] = y;
            } else if (!edge && run_start[x] != k_no_run) {
                end_run(x, y);
            }
        }
    }
    for (std::uint32_t x = 1; x < w; ++x) {
        if (run_start[x] != k_no_run) end_run(x, h);
    }

    // Edges down a column (a pixel unlike the one above) belong to text unless they continue along
    // the row for k_structure_run_px pixels or more. Both pixels of such an edge count as inked, so
    // that a cut keeps a row of background between itself and the text.
    for (std::uint32_t y = 1; y < h; ++y) {
        const std::uint8_t* above = row_at(y - 1);
        const std::uint8_t* row = row_at(y);
        std::uint32_t run = 0;
        for (std::uint32_t x = 0; x <= w; ++x) {
            if (x < w && unlike(row + x * 4, above + x * 4)) {
                ++run;
                continue;
            }
            if (run > 0 && run < k_structure_run_px) {
                for (std::uint32_t e = x - run; e < x; ++e) {
                    mark(e, y);
                    mark(e, y - 1);
                }
            }
            run = 0;
        }
    }

    // The tallest glyph strokes (the 90th percentile of the short runs) are about the height of
    // capitals; a gap of two and a half times that is far wider than a word space, even between
    // words set apart by a few spaces, and narrower than the gutter between columns of text.
    std::uint64_t runs = 0;
    for (const std::uint32_t count : glyph_runs) runs += count;
    if (runs > 0) {
        std::uint64_t seen = 0;
        std::uint32_t tall = 0;
        for (std::uint32_t length = 0; length < glyph_runs.size(); ++length) {
            seen += glyph_runs[length];
            if (seen * 10 >= runs * 9) {
                tall = length;
                break;
            }
        }
        m_min_column_gap = std::max<std::uint32_t>(16, tall * 5 / 2);
    }
}

std::vector<std::uint32_t> InkMap::row_ink(const TileArea& area) const {
    std::vector<std::uint32_t> ink(area.height, 0);
    for (std::uint32_t r = 0; r < area.height; ++r) {
        const std::uint8_t* row = m_ink.data() + static_cast<std::size_t>(area.y + r) * m_tile.width + area.x;
        std::uint32_t count = 0;
        for (std::uint32_t c = 0; c < area.width; ++c) count += row[c];
        ink[r] = count;
    }
    return ink;
}

std::vector<bool> InkMap::free_columns(const TileArea& area) const {
    std::vector<bool> free(area.width, true);
    for (std::uint32_t r = 0; r < area.height; ++r) {
        const std::uint8_t* row = m_ink.data() + static_cast<std::size_t>(area.y + r) * m_tile.width + area.x;
        for (std::uint32_t c = 0; c < area.width; ++c) {
            if (row[c] != 0) free[c] = false;
        }
    }
    return free;
}

}  // namespace tavelmorn::linux_backend
