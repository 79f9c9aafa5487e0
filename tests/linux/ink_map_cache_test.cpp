// How the engines of all languages share the map of a tile they cut at its text-free bands: one map
// while anyone holds it, never one of pixels that are gone.
#include "platform/linux/ink_map_cache.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image/png.h"
#include "text_image.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::TextBlock;

RgbaImage draw(int y, const std::string& text) {
    auto decoded = decode_png_rgba8(tavelmorn::testing::render_text_png(
        400, 300, {TextBlock{.x = 20, .y = y, .font_px = 18, .lines = {text, text}}}));
    return decoded ? std::move(*decoded) : RgbaImage{};
}

OcrImage view(const RgbaImage& image) {
    return OcrImage{.width = image.width, .height = image.height, .rgba = image.pixels};
}

constexpr OcrTile k_whole{.x = 0, .y = 0, .width = 400, .height = 300};
constexpr TileArea k_whole_area{.x = 0, .y = 0, .width = 400, .height = 300};

TEST(InkMapCache, CallersOfOneTileOfOneImageShareItsMapWhileOneHoldsIt) {
    const RgbaImage image = draw(20, "Rechnung bezahlt");
    const RgbaImage other = draw(20, "Rechnung bezahlt");
    ASSERT_EQ(image.width, 400u);
    InkMapCache cache;
    std::shared_ptr<const InkMap> first = cache.map_for(view(image), k_whole);
    const std::shared_ptr<const InkMap> again = cache.map_for(view(image), k_whole);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(cache.maps_made(), 1u);

    // Another tile, or the same tile of other pixels (equal as they may be), has a map of its own.
    const OcrTile top{.x = 0, .y = 0, .width = 400, .height = 150};
    const std::shared_ptr<const InkMap> of_top = cache.map_for(view(image), top);
    const std::shared_ptr<const InkMap> of_other = cache.map_for(view(other), k_whole);
    EXPECT_NE(of_top.get(), first.get());
    EXPECT_NE(of_other.get(), first.get());
    EXPECT_EQ(of_top->tile().height, 150u);
    EXPECT_EQ(cache.maps_made(), 3u);

    // One holder is enough to keep a map.
    first.reset();
    EXPECT_EQ(cache.map_for(view(image), k_whole).get(), again.get());
    EXPECT_EQ(cache.maps_made(), 3u);
}

TEST(InkMapCache, AnImageAtTheAddressOfAnEarlierOneIsMappedFromItsOwnPixels) {
    RgbaImage image = draw(20, "Posteingang");
    const RgbaImage lower = draw(200, "Papierkorb");
    ASSERT_EQ(image.pixels.size(), lower.pixels.size());
    InkMapCache cache;
    const std::vector<std::uint32_t> before = cache.map_for(view(image), k_whole)->row_ink(k_whole_area);

    // The next capture's pixels in the same buffer, once no call holds the earlier map.
    std::copy(lower.pixels.begin(), lower.pixels.end(), image.pixels.begin());
    const std::vector<std::uint32_t> after = cache.map_for(view(image), k_whole)->row_ink(k_whole_area);
    EXPECT_EQ(after, InkMap(view(lower), k_whole).row_ink(k_whole_area));
    EXPECT_NE(after, before);
    EXPECT_EQ(cache.maps_made(), 2u);
}

TEST(InkMapCache, ThreadsAskingForOneTileAtOnceMakeOneMap) {
    const RgbaImage image = draw(20, "Übergabe der Schlüssel");
    InkMapCache cache;
    constexpr std::size_t k_threads = 8;
    std::vector<std::shared_ptr<const InkMap>> maps(k_threads);
    std::latch all_hold(k_threads);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < k_threads; ++i) {
        threads.emplace_back([&, i] {
            maps[i] = cache.map_for(view(image), k_whole);
            all_hold.arrive_and_wait();
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::shared_ptr<const InkMap>& map : maps) EXPECT_EQ(map.get(), maps[0].get());
    EXPECT_EQ(cache.maps_made(), 1u);
}

}  // namespace
}  // namespace tavelmorn::linux_backend
