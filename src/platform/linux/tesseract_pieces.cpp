#include "platform/linux/tesseract_pieces.h"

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

// An area in pixels of the tile (origin at its top-left corner).
struct Area {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Which pixels of the tile may belong to text, one byte per pixel, and how tall its glyphs are.
class InkMap {
  public:
    InkMap(const OcrImage& image, const OcrTile& tile);

    bool ink(std::uint32_t x, std::uint32_t y) const {
        return m_ink[static_cast<std::size_t>(y) * m_width + x] != 0;
    }
    // The inked pixels of each row of the area.
    std::vector<std::uint32_t> row_ink(const Area& area) const;
    // Per column of the area, whether none of its rows holds ink there.
    std::vector<bool> free_columns(const Area& area) const;
    // The narrowest gap between columns that is not taken for a space between words.
    std::uint32_t min_column_gap() const { return m_min_column_gap; }

  private:
    std::uint32_t m_width;
    std::vector<std::uint8_t> m_ink;
    std::uint32_t m_min_column_gap = 16;
};

InkMap::InkMap(const OcrImage& image, const OcrTile& tile) : m_width(tile.width) {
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

std::vector<std::uint32_t> InkMap::row_ink(const Area& area) const {
    std::vector<std::uint32_t> ink(area.height, 0);
    for (std::uint32_t r = 0; r < area.height; ++r) {
        const std::uint8_t* row = m_ink.data() + static_cast<std::size_t>(area.y + r) * m_width + area.x;
        std::uint32_t count = 0;
        for (std::uint32_t c = 0; c < area.width; ++c) count += row[c];
        ink[r] = count;
    }
    return ink;
}

std::vector<bool> InkMap::free_columns(const Area& area) const {
    std::vector<bool> free(area.width, true);
    for (std::uint32_t r = 0; r < area.height; ++r) {
        const std::uint8_t* row = m_ink.data() + static_cast<std::size_t>(area.y + r) * m_width + area.x;
        for (std::uint32_t c = 0; c < area.width; ++c) {
            if (row[c] != 0) free[c] = false;
        }
    }
    return free;
}

// The middles of the runs of free columns at least `min_gap` wide that have columns with ink on
// both sides; positions relative to the area.
std::vector<std::uint32_t> interior_gaps(const std::vector<bool>& free, std::uint32_t min_gap) {
    std::vector<std::uint32_t> cuts;
    const auto width = static_cast<std::uint32_t>(free.size());
    std::uint32_t x = 0;
    while (x < width && free[x]) ++x;  // the margin on the left is no gap
    while (x < width) {
        if (!free[x]) {
            ++x;
            continue;
        }
        const std::uint32_t start = x;
        while (x < width && free[x]) ++x;
        if (x == width) break;  // nor the margin on the right
        if (x - start >= min_gap) cuts.push_back(start + (x - start) / 2);
    }
    return cuts;
}

// A strip of an area between two cuts across its rows, with its text and free columns.
struct Strip {
    Area area;
    std::uint64_t ink = 0;
    // The most rows with text one after another: about the height of its tallest line.
    std::uint32_t text_height = 0;
    std::vector<bool> free;
};

class Splitter {
  public:
    Splitter(const InkMap& map, std::uint64_t target) : m_map(map), m_target(target) {}

    void split(const Area& area, std::vector<Area>& out) const;

  private:
    std::vector<Strip> strips_of(const Area& area) const;
    void pack(const std::vector<Strip>& strips, std::size_t first, std::size_t end,
              std::vector<Area>& out) const;

    const InkMap& m_map;
    std::uint64_t m_target;
};

std::vector<Strip> Splitter::strips_of(const Area& area) const {
    const std::vector<std::uint32_t> ink = m_map.row_ink(area);
    // A cut goes into the middle of every band of text-free rows high enough, never at the area's
    // own top.
    std::vector<std::uint32_t> cuts;
    for (std::uint32_t y = 0; y < area.height;) {
        if (ink[y] != 0) {
            ++y;
            continue;
        }
        const std::uint32_t band_start = y;
        while (y < area.height && ink[y] == 0) ++y;
        const std::uint32_t band = y - band_start;
        const std::uint32_t middle = band_start + band / 2;
        if (band >= k_min_cut_band_rows && middle > 0) cuts.push_back(middle);
    }
    cuts.push_back(area.height);
    std::vector<Strip> strips;
    std::uint32_t top = 0;
    for (const std::uint32_t cut : cuts) {
        if (cut <= top) continue;
        Strip strip;
        strip.area = Area{.x = area.x, .y = area.y + top, .width = area.width, .height = cut - top};
        std::uint32_t run = 0;
        for (std::uint32_t r = top; r < cut; ++r) {
            strip.ink += ink[r];
            run = ink[r] != 0 ? run + 1 : 0;
            strip.text_height = std::max(strip.text_height, run);
        }
        strip.free = m_map.free_columns(strip.area);
        strips.push_back(std::move(strip));
        top = cut;
    }
    return strips;
}

void Splitter::pack(const std::vector<Strip>& strips, std::size_t first, std::size_t end,
                    std::vector<Area>& out) const {
    std::size_t i = first;
    while (i < end) {
        const Area& top = strips[i].area;
        std::uint64_t ink = strips[i].ink;
        std::uint32_t bottom = top.y + top.height;
        ++i;
        // A strip without text never makes a piece of its own: recognising it would cost a call.
        while (i < end && (ink == 0 || strips[i].ink == 0 || ink + strips[i].ink <= m_target)) {
            ink += strips[i].ink;
            bottom = strips[i].area.y + strips[i].area.height;
            ++i;
        }
        out.push_back(Area{.x = top.x, .y = top.y, .width = top.width, .height = bottom - top.y});
    }
}

void Splitter::split(const Area& area, std::vector<Area>& out) const {
    const std::vector<Strip> strips = strips_of(area);
    // A gutter is at least as wide as the text beside it is high: the space between two words is
    // a third of that or less, even in large type, and the gutter between columns is rarely
    // narrower than a line's height.
    const auto min_gap = [&](std::uint32_t text_height) {
        return std::max(m_map.min_column_gap(), text_height);
    };
    std::size_t i = 0;
    while (i < strips.size()) {
        // A group: the strips from here on that still share a gap between columns, or that all have
        // none.
        std::vector<bool> shared = strips[i].free;
        std::uint32_t height = strips[i].text_height;
        std::vector<std::uint32_t> gaps = interior_gaps(shared, min_gap(height));
        std::size_t end = i + 1;
        while (end < strips.size()) {
            std::vector<bool> both = shared;
            for (std::size_t c = 0; c < both.size(); ++c) both[c] = both[c] && strips[end].free[c];
            const std::uint32_t both_height = std::max(height, strips[end].text_height);
            std::vector<std::uint32_t> both_gaps = interior_gaps(both, min_gap(both_height));
            if (gaps.empty() != both_gaps.empty()) break;
            if (gaps.empty() && !interior_gaps(strips[end].free, min_gap(strips[end].text_height)).empty())
                break;
            shared = std::move(both);
            height = both_height;
            gaps = std::move(both_gaps);
            ++end;
        }
        if (gaps.empty()) {
            pack(strips, i, end, out);
        } else {
            // The group's columns, each cut again on its own.
            const Area group{
                .x = area.x,
                .y = strips[i].area.y,
                .width = area.width,
                .height = strips[end - 1].area.y + strips[end - 1].area.height - strips[i].area.y};
            std::uint32_t left = 0;
            gaps.push_back(area.width);
            for (const std::uint32_t cut : gaps) {
                split(Area{.x = area.x + left, .y = group.y, .width = cut - left, .height = group.height},
                      out);
                left = cut;
            }
        }
        i = end;
    }
}

}  // namespace

std::vector<OcrTile> split_at_text_free_bands(const OcrImage& image, const OcrTile& tile,
                                              std::size_t wanted) {
    if (wanted <= 1 || tile.width == 0 || tile.height == 0) return {tile};
    const InkMap map(image, tile);
    const Area whole{.x = 0, .y = 0, .width = tile.width, .height = tile.height};
    std::uint64_t total = 0;
    for (const std::uint32_t ink : map.row_ink(whole)) total += ink;
    if (total == 0) return {tile};

    std::vector<Area> areas;
    Splitter(map, (total + wanted - 1) / wanted).split(whole, areas);
    std::vector<OcrTile> pieces;
    pieces.reserve(areas.size());
    for (const Area& area : areas) {
        pieces.push_back(
            OcrTile{.x = tile.x + area.x, .y = tile.y + area.y, .width = area.width, .height = area.height});
    }
    return pieces;
}

}  // namespace tavelmorn::linux_backend
