#include "platform/linux/tesseract_pieces.h"

#include <algorithm>

namespace tavelmorn::linux_backend {
namespace {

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
    TileArea area;
    std::uint64_t ink = 0;
    // The most rows with text one after another: about the height of its tallest line.
    std::uint32_t text_height = 0;
    std::vector<bool> free;
};

class Splitter {
  public:
    Splitter(const InkMap& map, std::uint64_t target) : m_map(map), m_target(target) {}

    void split(const TileArea& area, std::vector<TileArea>& out) const;

  private:
    std::vector<Strip> strips_of(const TileArea& area) const;
    void pack(const std::vector<Strip>& strips, std::size_t first, std::size_t end,
              std::vector<TileArea>& out) const;

    const InkMap& m_map;
    std::uint64_t m_target;
};

std::vector<Strip> Splitter::strips_of(const TileArea& area) const {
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
        strip.area = TileArea{.x = area.x, .y = area.y + top, .width = area.width, .height = cut - top};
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
                    std::vector<TileArea>& out) const {
    std::size_t i = first;
    while (i < end) {
        const TileArea& top = strips[i].area;
        std::uint64_t ink = strips[i].ink;
        std::uint32_t bottom = top.y + top.height;
        ++i;
        // A strip without text never makes a piece of its own: recognising it would cost a call.
        while (i < end && (ink == 0 || strips[i].ink == 0 || ink + strips[i].ink <= m_target)) {
            ink += strips[i].ink;
            bottom = strips[i].area.y + strips[i].area.height;
            ++i;
        }
        out.push_back(TileArea{.x = top.x, .y = top.y, .width = top.width, .height = bottom - top.y});
    }
}

void Splitter::split(const TileArea& area, std::vector<TileArea>& out) const {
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
            const TileArea group{
                .x = area.x,
                .y = strips[i].area.y,
                .width = area.width,
                .height = strips[end - 1].area.y + strips[end - 1].area.height - strips[i].area.y};
            std::uint32_t left = 0;
            gaps.push_back(area.width);
            for (const std::uint32_t cut : gaps) {
                split(TileArea{.x = area.x + left, .y = group.y, .width = cut - left, .height = group.height},
                      out);
                left = cut;
            }
        }
        i = end;
    }
}

}  // namespace

std::vector<OcrTile> split_at_text_free_bands(const InkMap& map, std::size_t wanted) {
    const OcrTile& tile = map.tile();
    if (wanted <= 1 || tile.width == 0 || tile.height == 0) return {tile};
    const TileArea whole{.x = 0, .y = 0, .width = tile.width, .height = tile.height};
    std::uint64_t total = 0;
    for (const std::uint32_t ink : map.row_ink(whole)) total += ink;
    if (total == 0) return {tile};

    std::vector<TileArea> areas;
    Splitter(map, (total + wanted - 1) / wanted).split(whole, areas);
    std::vector<OcrTile> pieces;
    pieces.reserve(areas.size());
    for (const TileArea& area : areas) {
        pieces.push_back(
            OcrTile{.x = tile.x + area.x, .y = tile.y + area.y, .width = area.width, .height = area.height});
    }
    return pieces;
}

std::vector<OcrTile> split_at_text_free_bands(const OcrImage& image, const OcrTile& tile,
                                              std::size_t wanted) {
    if (wanted <= 1 || tile.width == 0 || tile.height == 0) return {tile};
    return split_at_text_free_bands(InkMap(image, tile), wanted);
}

}  // namespace tavelmorn::linux_backend
