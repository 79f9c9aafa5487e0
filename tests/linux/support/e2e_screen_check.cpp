#include "e2e_screen_check.h"

#include <cmath>
#include <cstdlib>

namespace tavelmorn::testing {

namespace {

// Blending rounds per channel, and a renderer may round differently from this formula.
constexpr int k_tolerance = 4;

}  // namespace

double shaded_match(const RgbaImage& before, const RgbaImage& now, double shade_opacity) {
    if (before.width != now.width || before.height != now.height || before.pixels.empty()) return 0.0;
    const double keep = 1.0 - shade_opacity;
    std::size_t matching = 0;
    const std::size_t count = before.pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        bool same = true;
        for (std::size_t c = 0; c < 3 && same; ++c) {
            const int expected = static_cast<int>(std::lround(before.pixels[i * 4 + c] * keep));
            same = std::abs(expected - static_cast<int>(now.pixels[i * 4 + c])) <= k_tolerance;
        }
        if (same) ++matching;
    }
    return static_cast<double>(matching) / static_cast<double>(count);
}

double flat_share(const RgbaImage& image) {
    if (image.pixels.size() < 4) return 1.0;
    std::size_t same = 0;
    const std::size_t count = image.pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        if (image.pixels[i * 4] == image.pixels[0] && image.pixels[i * 4 + 1] == image.pixels[1] &&
            image.pixels[i * 4 + 2] == image.pixels[2])
            ++same;
    }
    return static_cast<double>(same) / static_cast<double>(count);
}

}  // namespace tavelmorn::testing
