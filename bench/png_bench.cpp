// PNG encode, decode and SHA-256 of screenshot-like images at 1920x1080 and 3840x2160: libpng's
// default settings against the capture encoder's settings and other fast candidates.
//
// Run: png_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Each encode reports the file size as the counter "bytes"; compare against LibpngDefault.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "image/png.h"
#include "image/png_encoder.h"

namespace {

using tavelmorn::PngEncodeSettings;
using tavelmorn::PngFilterChoice;
using tavelmorn::PngThreading;
using tavelmorn::RgbaImage;

// Xorshift generator behind the text and the photo grain. The same seed always gives the same
// sequence, so the drawn images, and with them the file sizes, stay comparable between runs. Its
// state must not be zero, because the three shift steps map zero to zero.
class Random {
  public:
    explicit Random(std::uint32_t seed) : m_state(seed * 2654435761u + 0x9E3779B9u) {}
    std::uint32_t next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // Both ends are included: range(2, 9) takes the draw modulo 8 and returns 2 to 9. high must
    // not be below low, since high = low - 1 would make the divisor zero.
    int range(int low, int high) {
        return low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1));
    }

  private:
    std::uint32_t m_state;
};

// Drawing surface over tightly packed rows of four bytes per pixel, with no padding between rows.
struct Canvas {
    RgbaImage image;
    // Does no bounds check, so callers clip first. At width 1920, pixel (10, 2) starts at byte (2
    // * 1920 + 10) * 4 = 15400.
    std::uint8_t* at(int x, int y) {
        return image.pixels.data() + (std::size_t(y) * image.width + std::size_t(x)) * 4;
    }
    // The rectangle is half open: x1 and y1 are not painted. It is clipped to the image, so an
    // empty or fully outside rectangle paints nothing. Alpha is set to 255 here, which blend
    // relies on.
    void fill(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min<int>(x1, static_cast<int>(image.width)),
        y1 = std::min<int>(y1, static_cast<int>(image.height));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = at(x, y);
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
        }
    }
    // Blends towards a colour: the grey levels of anti-aliased glyph edges.
    void blend(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, int alpha) {
        // Glyphs soften the pixel to their right, which may fall outside the image, so stray
        // pixels are dropped here.
        if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height)) {
            return;
        }
        std::uint8_t* p = at(x, y);
        // Weighted mean with alpha from 0 to 255. Shade 30 at alpha 230 over a background of 246
        // gives (246 * 25 + 30 * 230) / 255 = 51. The fourth byte is left alone, so the area must
        // have been filled before.
        p[0] = static_cast<std::uint8_t>((p[0] * (255 - alpha) + r * alpha) / 255);
        p[1] = static_cast<std::uint8_t>((p[1] * (255 - alpha) + g * alpha) / 255);
        p[2] = static_cast<std::uint8_t>((p[2] * (255 - alpha) + b * alpha) / 255);
    }
};

// Rows of glyph-like shapes: random 5x7 bitmaps scaled up, with softened edges, in words.
void text_rows(Canvas& canvas, Random& random, int x0, int y0, int x1, int y1, double scale,
               std::uint8_t shade) {
    // At scale 1 a glyph cell is 7 by 11 pixels on a 22 pixel line; at scale 2 it is 14 by 22 on
    // 44. The minimum sizes keep the divisors glyph_h and glyph_w - 1 above zero further down.
    const int glyph_w = std::max(4, static_cast<int>(7 * scale));
    const int glyph_h = std::max(6, static_cast<int>(11 * scale));
    const int line_h = static_cast<int>(22 * scale);
    // A line is drawn only if its full glyph height ends before y1. The title text, from 14 to 40
    // at scale 1, gets one line: the next would start at 36 and end at 47.
    for (int y = y0; y + glyph_h < y1; y += line_h) {
        int x = x0 + random.range(0, static_cast<int>(8 * scale));
        // Cuts up to a third off the right side of each line, which gives the ragged edge of real
        // paragraphs.
        const int line_end = x1 - random.range(0, (x1 - x0) / 3);
        while (x + glyph_w < line_end) {
            const int word = random.range(2, 9);
            for (int g = 0; g < word && x + glyph_w < line_end; ++g, x += glyph_w + 1) {
                // One draw holds the whole bitmap of a glyph, so shapes hardly ever repeat
                // exactly.
                const std::uint32_t bits = random.next();
                for (int gy = 0; gy < glyph_h; ++gy) {
                    for (int gx = 0; gx < glyph_w - 1; ++gx) {
                        // Maps the pixel to a cell of the 5 by 7 bitmap, numbered 0 to 34 row by
                        // row. With a 7 by 11 glyph, gx = 5 and gy = 10 give column 4 and row 6,
                        // so cell 34. A draw has only 32 bits, so the last three cells reuse bits
                        // 0 to 2.
                        const int bit = (gy * 7 / glyph_h) * 5 + gx * 5 / (glyph_w - 1);
                        if ((bits >> (bit % 32)) & 1u) {
                            canvas.blend(x + gx, y + gy, shade, shade, shade + 10, 230);
                            // The faint pixel to the right forms the soft edge. If that pixel is
                            // set too, the next step of the loop blends the strong shade over it,
                            // so only right-hand edges stay grey.
                            canvas.blend(x + gx + 1, y + gy, shade, shade, shade + 10, 70);
                        }
                    }
                }
            }
            // Adds a blank of one glyph width between words; letters inside a word are one pixel
            // apart.
            x += glyph_w;
        }
    }
}

// A screenshot as a desktop shows it: flat panels, title and tool bars with gradients, lines of
// text, buttons, a table, and a photo in one part of the page.
RgbaImage screenshot_like(std::uint32_t width, std::uint32_t height) {
    Canvas canvas{RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)}};
    // All positions below are written for a screen 1920 wide and scaled by s, so both sizes show
    // the same layout: px(44) is 44 at 1920 and 88 at 3840.
    const double s = width / 1920.0;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // One generator serves all the drawing in order. Adding, removing or moving a text_rows call
    // shifts the draws of everything after it, and so changes the file sizes.
    Random random(42);
    auto px = [&](double v) { return static_cast<int>(v * s); };

    // Must come first: the pixel buffer starts as zeros, alpha included, and this makes every
    // pixel opaque before text is blended onto it.
    canvas.fill(0, 0, w, h, 246, 246, 248);
    for (int y = 0; y < px(44); ++y) {  // title bar gradient
        // Fades from 70 at the top to 41 in the last row at 1080: 70 - 30 * 43 / 44 in integer
        // arithmetic.
        const auto v = static_cast<std::uint8_t>(70 - 30 * y / std::max(1, px(44)));
        canvas.fill(0, y, w, y + 1, v, v, static_cast<std::uint8_t>(v + 8));
    }
    text_rows(canvas, random, px(60), px(14), px(700), px(40), s, 235);
    canvas.fill(0, px(44), w, px(92), 236, 238, 242);  // tool bar
    for (int i = 0; i < 14; ++i) {
        canvas.fill(px(16 + i * 44), px(52), px(48 + i * 44), px(84), 210, 214, 222);
    }
    canvas.fill(px(700), px(52), px(1500), px(84), 255, 255, 255);  // address field
    text_rows(canvas, random, px(712), px(60), px(1200), px(84), s, 40);

    canvas.fill(0, px(92), px(280), h, 229, 231, 236);  // side bar with a list
    text_rows(canvas, random, px(20), px(110), px(270), h - px(40), s, 50);

    canvas.fill(px(300), px(110), w - px(20), h - px(30), 255, 255, 255);  // page
    text_rows(canvas, random, px(330), px(130), px(1020), h - px(60), s, 30);
    for (int i = 0; i < 4; ++i) {  // buttons
        canvas.fill(px(330 + i * 150), h - px(110), px(460 + i * 150), h - px(70), 40, 110, 220);
    }
    // A table: grid lines and cells of text.
    for (int row = 0; row < 12; ++row) {
        // The line runs between two scaled positions, so it is one pixel thick at 1920 and two at
        // 3840.
        canvas.fill(px(1060), px(720 + row * 24), w - px(40), px(721 + row * 24), 200, 200, 205);
    }
    text_rows(canvas, random, px(1070), px(724), w - px(50), px(1010), s, 60);

    // A photo: smooth colour fields with fine grain, about an eighth of the screen.
    const int ph_x0 = px(1060), ph_y0 = px(130), ph_x1 = w - px(40), ph_y1 = px(690);
    for (int y = ph_y0; y < ph_y1; ++y) {
        for (int x = ph_x0; x < ph_x1; ++x) {
            // Dividing by s stretches the waves with the image, so the larger size shows the same
            // picture. The grain below is drawn per pixel and does not stretch.
            const double u = (x - ph_x0) / (120.0 * s), v = (y - ph_y0) / (90.0 * s);
            // The two sine terms add at most 0.25 each way, so field stays between 0 and 1. Red
            // therefore runs from 40 to 210 before grain.
            const double field =
                0.5 + 0.25 * std::sin(u * 1.7 + std::cos(v * 1.3)) + 0.25 * std::sin(v * 2.1 - u * 0.6);
            // Gives -8 to 8. The same value goes to all three channels, so the noise changes
            // brightness rather than hue.
            const int grain = static_cast<int>(random.next() % 17) - 8;
            std::uint8_t* p = canvas.at(x, y);
            p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(40 + 170 * field) + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(
                std::clamp(static_cast<int>(90 + 110 * field * field) + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(160 - 90 * field) + grain, 0, 255));
            p[3] = 255;
        }
    }
    return canvas.image;
}

// Draws each height once and keeps it for the whole run. Map entries do not move when others are
// added, so the returned reference stays valid, and libpng_default_size can use the image's
// address as its key.
const RgbaImage& image_for(std::int64_t height) {
    static std::map<std::int64_t, RgbaImage> cache;
    auto it = cache.find(height);
    if (it == cache.end()) {
        // Multiplies before dividing to stay exact: 1080 gives 1920 and 2160 gives 3840.
        const auto width = static_cast<std::uint32_t>(height * 16 / 9);
        it = cache.emplace(height, screenshot_like(width, static_cast<std::uint32_t>(height))).first;
    }
    return it->second;
}

// libpng requires that its error handler does not return. Ending the process here is why
// libpng_default_encode needs no setjmp.
[[noreturn]] void libpng_abort(png_structp, png_const_charp message) {
    std::fprintf(stderr, "libpng failed: %s\n", message);
    std::abort();
}

// libpng with every setting left at its default (zlib level 6, adaptive filters).
std::vector<std::uint8_t> libpng_default_encode(const RgbaImage& image) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng_abort, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            // The io pointer is the address of out, handed over in png_set_write_fn; libpng passes
            // the file in pieces, which are appended in order.
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + len);
        },
        nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + std::size_t(y) * image.width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Supplies the baseline for the size ratio. The key is the address, not the content, so pass only
// images that live for the whole run, as those from image_for do. The first call for an image runs
// a full encode and must stay outside timed loops.
std::size_t libpng_default_size(const RgbaImage& image) {
    static std::map<const RgbaImage*, std::size_t> sizes;
    auto it = sizes.find(&image);
    if (it == sizes.end()) {
        it = sizes.emplace(&image, libpng_default_encode(image).size()).first;
    }
    return it->second;
}

// Call after the timing loop, when the iteration count is final. A ratio below 1 means a smaller
// file than libpng's default. Throughput counts raw pixels, 8294400 bytes per iteration at
// 1920x1080, so encoders with different output sizes compare directly.
void report(benchmark::State& state, const RgbaImage& image, std::size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["bytes_vs_libpng"] =
        static_cast<double>(bytes) / static_cast<double>(libpng_default_size(image));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(image.pixels.size()));
}

// Describes the image as rows without padding: 7680 bytes each at width 1920.
tavelmorn::PngRows rows_of(const RgbaImage& image) {
    tavelmorn::PngRows rows;
    rows.width = image.width;
    rows.height = image.height;
    rows.row_bytes = std::size_t(image.width) * 4;
    rows.data = image.pixels;
    return rows;
}

// --- encoders ----------------------------------------------------------------------------------------

void BM_Encode_LibpngDefault(benchmark::State& state) {
    // Fetched before the loop, so drawing the image is not timed.
    const RgbaImage& image = image_for(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = libpng_default_encode(image);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    report(state, image, bytes);
}

// Shared body of the benchmarks that go through write_png; they differ only in the settings they
// pass.
void encode_with(benchmark::State& state, PngEncodeSettings settings) {
    const RgbaImage& image = image_for(state.range(0));
    const auto rows = rows_of(image);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = tavelmorn::write_png(rows, settings);
        if (!png) {
            // Marks this benchmark as failed and leaves before report, so no size is published for
            // it.
            state.SkipWithError(png.error().message.c_str());
            return;
        }
        bytes = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    report(state, image, bytes);
}

// What encode_png uses for every capture.
void BM_Encode_CaptureDefault(benchmark::State& state) {
    encode_with(state, PngEncodeSettings{});
}

void BM_Encode_Zlib1_None_OneThread(benchmark::State& state) {
    encode_with(state, {1, PngFilterChoice::None, PngThreading::CallerOnly, std::size_t{1} << 20});
}
void BM_Encode_Zlib1_AdaptiveFast_OneThread(benchmark::State& state) {
    encode_with(state, {1, PngFilterChoice::AdaptiveFast, PngThreading::CallerOnly, std::size_t{1} << 20});
}

// Filter and level are template arguments so that they appear in the registered benchmark name and
// tell the result rows apart.
template <PngFilterChoice filter, int level>
void BM_Encode_Stripes(benchmark::State& state) {
    encode_with(state, {level, filter, PngThreading::Parallel, std::size_t{1} << 20});
}

// libdeflate compresses a whole buffer at once (no streaming), so it runs on one thread over the
// filtered image; the PNG chunk framing around it costs next to nothing and is left out.
template <int level, bool up_filter>
void BM_Encode_Libdeflate(benchmark::State& state) {
    const RgbaImage& image = image_for(state.range(0));
    const std::size_t row = std::size_t(image.width) * 4;
    // Each row gets one extra byte in front for its PNG filter type.
    std::vector<std::uint8_t> filtered(image.height * (row + 1));
    std::vector<std::uint8_t> out;
    // Allocated once and reused, so its setup is not part of the measured time.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
            std::uint8_t* dst = filtered.data() + y * (row + 1);
            const std::uint8_t* cur = image.pixels.data() + y * row;
            // PNG filter type 2 is Up, 0 is None.
            dst[0] = up_filter ? 2 : 0;
            // Row 0 has no row above; PNG treats the missing one as zeros, so a plain copy is
            // already its correct Up result.
            if (up_filter && y > 0) {
                for (std::size_t i = 0; i < row; ++i) {
                    // The difference wraps modulo 256, as PNG defines it: 10 below 250 is stored
                    // as 16.
                    dst[1 + i] = static_cast<std::uint8_t>(cur[i] - cur[i - row]);
                }
            } else {
                std::memcpy(dst + 1, cur, row);
            }
        }
        // libdeflate returns 0 if the output does not fit; sizing the buffer to the bound rules
        // that out. Later iterations resize to the same length, which costs nothing notable.
        out.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
        // The added 57 bytes are what a PNG with one IDAT chunk has around the zlib stream: 8 for
        // the signature, 25 for IHDR, 12 for the IDAT framing and 12 for IEND. With them the count
        // compares with whole files.
        bytes =
            libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), out.data(), out.size()) +
            57;
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(compressor);
    report(state, image, bytes);
}

// --- decoding and hashing of the 4K file ---------------------------------------------------------------

const std::vector<std::uint8_t>& capture_png(std::int64_t height) {
    // Encodes once per height, so the decode, check and hash benchmarks share the same file and
    // fetch it before their loops.
    static std::map<std::int64_t, std::vector<std::uint8_t>> cache;
    auto it = cache.find(height);
    if (it == cache.end()) {
        it = cache.emplace(height, *tavelmorn::encode_png(image_for(height))).first;
    }
    return it->second;
}

void BM_Decode_CapturePng(benchmark::State& state) {
    const auto& png = capture_png(state.range(0));
    for (auto _ : state) {
        auto decoded = tavelmorn::decode_png(png);
        benchmark::DoNotOptimize(decoded->pixels.data());
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}

void BM_Decode_LibpngDefaultPng(benchmark::State& state) {
    // Encoded before the loop, so only decoding is timed.
    const auto png = libpng_default_encode(image_for(state.range(0)));
    for (auto _ : state) {
        auto decoded = tavelmorn::decode_png(png);
        benchmark::DoNotOptimize(decoded->pixels.data());
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}

void BM_DecodeRgba8_CapturePng(benchmark::State& state) {
    const auto& png = capture_png(state.range(0));
    for (auto _ : state) {
        auto decoded = tavelmorn::decode_png_rgba8(png);
        benchmark::DoNotOptimize(decoded->pixels.data());
    }
}

// What the clipboard copy costs: every row inflated and unfiltered into one reused row, on the
// capture's own file and on libpng's default one; against a decode to RGBA and an encode again.
void BM_Check_CapturePng(benchmark::State& state) {
    const auto& png = capture_png(state.range(0));
    for (auto _ : state) {
        auto checked = tavelmorn::check_png(png);
        benchmark::DoNotOptimize(checked);
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}

void BM_Check_LibpngDefaultPng(benchmark::State& state) {
    const auto png = libpng_default_encode(image_for(state.range(0)));
    for (auto _ : state) {
        auto checked = tavelmorn::check_png(png);
        benchmark::DoNotOptimize(checked);
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}

void BM_DecodeRgba8AndEncode_LibpngDefaultPng(benchmark::State& state) {
    const auto png = libpng_default_encode(image_for(state.range(0)));
    for (auto _ : state) {
        // Both halves are timed together; the decoded image is a temporary that lives until
        // encode_png returns.
        auto again = tavelmorn::encode_png(*tavelmorn::decode_png_rgba8(png));
        benchmark::DoNotOptimize(again->data());
    }
}

void BM_Sha256_CapturePng(benchmark::State& state) {
    const auto& png = capture_png(state.range(0));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    for (auto _ : state) {
        unsigned int length = 0;
        // The context is created and freed in every iteration, so the figure covers a complete
        // one-off hash, not only the digest update.
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        EVP_DigestUpdate(context, png.data(), png.size());
        EVP_DigestFinal_ex(context, digest.data(), &length);
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(digest.data());
    }
    // Throughput here counts bytes of the PNG file, which is the hashed input, unlike report,
    // which counts pixels.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(png.size()));
    state.counters["bytes"] = static_cast<double>(png.size());
}

}  // namespace

// The argument is the image height, from which image_for derives the width. Wall time is used
// because CPU time of the main thread would miss work that parallel encoding does on other
// threads.
#define SIZES ->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(BM_Encode_LibpngDefault) SIZES;
BENCHMARK(BM_Encode_CaptureDefault) SIZES;
BENCHMARK(BM_Encode_Zlib1_None_OneThread) SIZES;
BENCHMARK(BM_Encode_Zlib1_AdaptiveFast_OneThread) SIZES;
// These five keep level 1 and vary the filter; the two after them keep AdaptiveFast and raise the
// level.
BENCHMARK(BM_Encode_Stripes<PngFilterChoice::None, 1>) SIZES;
BENCHMARK(BM_Encode_Stripes<PngFilterChoice::Sub, 1>) SIZES;
BENCHMARK(BM_Encode_Stripes<PngFilterChoice::Up, 1>) SIZES;
BENCHMARK(BM_Encode_Stripes<PngFilterChoice::AdaptiveFast, 1>) SIZES;
BENCHMARK(BM_Encode_Stripes<PngFilterChoice::Adaptive, 1>) SIZES;
BENCHMARK(BM_Encode_Stripes<PngFilterChoice::AdaptiveFast, 3>) SIZES;
BENCHMARK(BM_Encode_Stripes<PngFilterChoice::AdaptiveFast, 6>) SIZES;
BENCHMARK(BM_Encode_Libdeflate<1, false>) SIZES;
BENCHMARK(BM_Encode_Libdeflate<1, true>) SIZES;
BENCHMARK(BM_Encode_Libdeflate<6, true>) SIZES;
BENCHMARK(BM_Decode_CapturePng) SIZES;
BENCHMARK(BM_Decode_LibpngDefaultPng) SIZES;
BENCHMARK(BM_DecodeRgba8_CapturePng) SIZES;
BENCHMARK(BM_Check_CapturePng) SIZES;
BENCHMARK(BM_Check_LibpngDefaultPng) SIZES;
BENCHMARK(BM_DecodeRgba8AndEncode_LibpngDefaultPng) SIZES;
// Written out because SIZES would also add the 1080 run.
BENCHMARK(BM_Sha256_CapturePng)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
