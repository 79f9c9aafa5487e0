/*
 * Tests the PNG encoder, decoder, size reader, checker and cropper against each other and against
 * libpng and zlib used directly. Images come from generators with fixed formulas, so an expected
 * result can be recomputed instead of stored. Files that an encoder would not write are built
 * chunk by chunk with right CRCs and then cut or damaged at byte offsets counted from the PNG
 * layout: 8 bytes of signature, 25 of IHDR, then the other chunks, with IEND as the last 12. Tests
 * on memory read the process's peak address space before and after a call and bound the growth.
 * Many refusals are compared word for word, because the checker and the cropper must report what
 * the decoder reports.
 */
#include "image/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/png_encoder.h"

namespace tavelmorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic content with flat runs, gradients and noise, so every filter gets chosen somewhere.
RgbaImage test_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
    // The size is computed in std::size_t, because a product of the 32-bit sides alone could wrap
    // for a large image.
    RgbaImage image{width, height, Bytes(std::size_t{width} * height * 4)};
    // An xorshift generator that reaches zero stays at zero, so the start must not be zero. The
    // added 1 makes even seed 0 start at 1.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
            // The generator steps at every pixel, also at those that do not use it, so the noise
            // at a pixel depends only on the seed and on its index y * width + x.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Blocks 7 pixels wide and 5 high take the three kinds in turn, shifted by one from
            // each block row to the next. At y = 0, x = 0 to 6 is flat, 7 to 13 gradient, 14 to 20
            // noise; at y = 5 the row starts with gradient. An image of at most 7x5 is therefore
            // entirely flat.
            switch ((x / 7 + y / 5) % 3) {
                case 0:  // flat
                    p[0] = 240, p[1] = 240, p[2] = 245, p[3] = 255;
                    break;
                case 1:  // gradient
                    // The casts wrap at 256, so x = 300 gives red 44 and a wide gradient has a
                    // sharp step every 256 pixels.
                    p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y),
                    p[2] = static_cast<std::uint8_t>(x + y), p[3] = 255;
                    break;
                default:  // noise, alpha too
                    std::memcpy(p, &state, 4);
            }
        }
    }
    return image;
}

// libpng requires that its error callback does not return. Ending the process here is what lets
// libpng_encode do without setjmp and without a way to report failure.
[[noreturn]] void libpng_abort(png_structp, png_const_charp message) {
    std::fprintf(stderr, "libpng failed in a test helper: %s\n", message);
    std::abort();
}

// An independent encoder (libpng's own writer), optionally interlaced, for images of any format.
Bytes libpng_encode(const DecodedImage& image, bool interlaced) {
    Bytes out;
    // The error callback is ours and the warning callback is left at libpng's default, so only
    // errors end the test process.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng_abort, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            // libpng hands back the &out given above as its I/O pointer. Each write is appended,
            // so `out` must stay alive until png_write_end has returned.
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + len);
        },
        nullptr);
    // The header is set before the palette and the transparency because libpng checks those
    // against the colour type. The cast passes the enumerator's value straight on, so the values
    // of PngColorType must be PNG's own colour type numbers.
    png_set_IHDR(png, info, image.width, image.height, image.bit_depth, static_cast<int>(image.color_type),
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Takes whole triples of red, green and blue only. Six bytes give entries at i = 0 and 3; one
    // or two bytes left over at the end would be ignored.
    for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3) {
        palette.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    }
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_color_16 trans{};
    // A grey image keeps its transparent sample in element 0, an RGB image keeps red there.
    // Filling both fields from it is harmless, since libpng uses only the fields that belong to
    // the image's colour type.
    if (image.transparent_color) {
        trans.gray = (*image.transparent_color)[0];
        trans.red = (*image.transparent_color)[0];
        trans.green = (*image.transparent_color)[1];
        trans.blue = (*image.transparent_color)[2];
    }
    // tRNS has two forms. A palette image passes one alpha per entry, and the list may be shorter
    // than the palette; a grey or RGB image passes a single colour and a count of zero.
    if (!image.palette_alpha.empty() || image.transparent_color) {
        png_set_tRNS(png, info, image.palette_alpha.empty() ? nullptr : image.palette_alpha.data(),
                     static_cast<int>(image.palette_alpha.size()),
                     image.transparent_color ? &trans : nullptr);
    }
    // Writes the chunks that come before the image data, so the header, palette and transparency
    // must all be set by now.
    png_write_info(png, info);
    std::vector<png_bytep> rows(image.height);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // The row pointers lead into image.pixels without a copy; the const_cast only satisfies
        // libpng's pointer type, as writing an image reads the rows. All of them are needed at
        // once, because an interlaced image is written in several passes that each go over the
        // whole height.
        rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.row_bytes);
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libpng's simplified reader: an independent check of what our files decode to.
std::optional<RgbaImage> libpng_decode_rgba(const Bytes& bytes) {
    png_image image{};
    // libpng refuses the control structure unless the version is set and the rest starts as zero,
    // which the empty braces above see to.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return std::nullopt;
    }
    // The first call has filled in the file's own format. Replacing it asks for conversion to
    // 8-bit RGBA, and it must happen before PNG_IMAGE_SIZE, which works out the buffer size from
    // this field.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
    // The null background is allowed because alpha is kept, and a row stride of 0 means rows
    // without padding, which matches the layout of RgbaImage.
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// What walk_chunks finds in a PNG. Neighbouring chunks of one type share a single entry in
// `types`: IHDR, IDAT, IDAT, IEND gives three entries and an image_data_chunks of 2. A test can
// thus check the order of chunks without depending on how the image data was split.
struct ChunkWalk {
    std::vector<std::string> types;
    // The contents of the IDAT chunks joined in file order. PNG defines them as one zlib stream,
    // so a single chunk's content need not inflate on its own.
    Bytes zlib_stream;
    std::size_t image_data_chunks = 0;
    bool crc_ok = true;
};

// Expects a whole, well-formed PNG: a chunk's declared length is used as it stands to find its CRC
// and the next chunk. The signature is skipped without being compared.
ChunkWalk walk_chunks(const Bytes& png) {
    ChunkWalk walk;
    // The first chunk follows the 8-byte signature. The smallest chunk takes 12 bytes, for length,
    // type and CRC, so the loop ends when fewer are left.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The top byte is widened to unsigned first: shifting a promoted int left by 24 would
        // reach the sign bit for values from 0x80 up.
        const std::uint32_t len =
            (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        const std::uint8_t* crc_at = png.data() + at + 8 + len;
        const std::uint32_t crc =
            (std::uint32_t{crc_at[0]} << 24) | (crc_at[1] << 16) | (crc_at[2] << 8) | crc_at[3];
        // A chunk's CRC covers its type and its data but not its length. The sum therefore starts
        // 4 bytes into the chunk and runs over len + 4 bytes.
        walk.crc_ok = walk.crc_ok && crc == crc32(0, png.data() + at + 4, len + 4);
        if (walk.types.empty() || walk.types.back() != type) {
            walk.types.push_back(type);
        }
        if (type == "IDAT") {
            ++walk.image_data_chunks;
            walk.zlib_stream.insert(walk.zlib_stream.end(), png.data() + at + 8, png.data() + at + 8 + len);
        }
        // IHDR holds 13 bytes, so the first step goes from 8 to 8 + 12 + 13 = 33. That is why
        // later tests use offset 33 for the chunk after the header.
        at += 12 + len;
    }
    return walk;
}

// --- encode_png ------------------------------------------------------------------------------------

struct EncodeCase {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    PngEncodeSettings settings;
};

class EncodeRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

// Checks one encoded file at three depths: its chunks and their CRCs, the zlib stream inflated by
// zlib itself, and the pixels read back by both decode_png and libpng. An error shared by our
// encoder and our decoder would still show in the last of these.
TEST_P(EncodeRoundTrip, GivesAValidRgbaPngWithTheSamePixels) {
    const auto& c = GetParam();
    const RgbaImage image = test_image(c.width, c.height);
    // A row is width * 4 bytes with no padding. The empty fields at the end include the palette
    // and the transparent colour, which the writer refuses for an RGBA image.
    PngRows rows{c.width, c.height, PngColorType::Rgba, 8, std::size_t{c.width} * 4, image.pixels, {},
                 {},      {}};
    const auto png = write_png(rows, c.settings);
    ASSERT_TRUE(png) << png.error().message;

    const auto walk = walk_chunks(*png);
    EXPECT_TRUE(walk.crc_ok);
    EXPECT_EQ(walk.types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // One zlib stream whose Adler-32 holds: zlib's own inflater checks it.
    Bytes raw(std::size_t{c.height} * (std::size_t{c.width} * 4 + 1));
    // Each row is stored with one filter byte in front, so 301x203 pixels inflate to 203 * (1204 +
    // 1) = 244615 bytes. uncompress takes the buffer's size and returns the length it produced:
    // surplus data would make it fail, and missing data shows in the comparison below.
    uLongf raw_len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_len, walk.zlib_stream.data(), walk.zlib_stream.size()), Z_OK);
    EXPECT_EQ(raw_len, raw.size());

    const auto ours = decode_png(*png);
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_EQ(ours->color_type, PngColorType::Rgba);
    EXPECT_EQ(ours->bit_depth, 8);
    EXPECT_EQ(ours->pixels, image.pixels);
    EXPECT_EQ(libpng_decode_rgba(*png), image);
}

// Takes the filter first, while PngEncodeSettings itself starts with the level; the cases below
// use this function's order.
PngEncodeSettings settings(PngFilterChoice filter, int level, std::size_t stripe_bytes,
                           PngThreading threading = PngThreading::Parallel) {
    return PngEncodeSettings{level, filter, threading, stripe_bytes};
}

// The stripe sizes are chosen against the row sizes. One byte is less than any row, 3000 is not a
// multiple of the 520-byte rows of a 130-pixel image, and 100000 exceeds deflate's 32 KiB window
// while an image of 64 rows of 12000 bytes still needs several stripes. Level 0 and level 9 are
// the ends of zlib's range.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeRoundTrip,
    ::testing::Values(
        EncodeCase{"Defaults", 301, 203, PngEncodeSettings{}},
        EncodeCase{"OnePixel", 1, 1, PngEncodeSettings{}},
        EncodeCase{"OneColumnManyStripes", 1, 97, settings(PngFilterChoice::Adaptive, 1, 1)},
        EncodeCase{"OneRow", 777, 1, settings(PngFilterChoice::Paeth, 6, 64)},
        EncodeCase{"RowPerStripeNone", 64, 50, settings(PngFilterChoice::None, 1, 1)},
        EncodeCase{"SmallStripesSub", 130, 300, settings(PngFilterChoice::Sub, 1, 3000)},
        EncodeCase{"SmallStripesUp", 130, 300, settings(PngFilterChoice::Up, 9, 3000)},
        EncodeCase{"AdaptiveFastLevel0", 99, 99, settings(PngFilterChoice::AdaptiveFast, 0, 5000)},
        EncodeCase{"AdaptiveCallerOnly", 257, 129,
                   settings(PngFilterChoice::Adaptive, 3, 20000, PngThreading::CallerOnly)},
        // Stripes larger than the window, so the dictionary is a part of the stripe before.
        EncodeCase{"WideRowsSeveralStripes", 3000, 64, settings(PngFilterChoice::AdaptiveFast, 1, 100000)}),
    [](const auto& info) { return info.param.name; });

// The image has 1228800 bytes of pixels against stripes of 50000, so there is enough work for many
// stripes. Equal files mean that neither the split nor the order in which threads finish may show
// in the output.
TEST(EncodePng, SamePixelsGiveTheSameBytesWithAndWithoutThreads) {
    const RgbaImage image = test_image(640, 480, 7);
    PngRows rows{640, 480, PngColorType::Rgba, 8, 640 * 4, image.pixels, {}, {}, {}};
    const auto parallel = write_png(rows, settings(PngFilterChoice::AdaptiveFast, 1, 50000));
    const auto serial =
        write_png(rows, settings(PngFilterChoice::AdaptiveFast, 1, 50000, PngThreading::CallerOnly));
    ASSERT_TRUE(parallel && serial);
    EXPECT_EQ(*parallel, *serial);
}

TEST(EncodePng, ThePublicEncoderWritesAnRgbaPngWithoutMetadata) {
    const RgbaImage image = test_image(1920, 1080, 3);
    const auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(walk_chunks(*png).types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png_size(*png), (ImageSize{1920, 1080}));
    EXPECT_EQ(decode_png_rgba8(*png), image);
}

TEST(EncodePng, RefusesABufferThatDoesNotMatchTheSize) {
    const Bytes pixels(4 * 10 * 10 - 1);
    const auto short_buffer = encode_png(10, 10, pixels);
    ASSERT_FALSE(short_buffer);
    EXPECT_EQ(short_buffer.error().message,
              "the pixel buffer holds 399 bytes, not the 400 of a 10x10 RGBA image");
    // For a side of zero the empty buffer has exactly the matching length, 0 * 5 * 4 = 0 bytes, so
    // the length test cannot catch it and the size itself has to be refused.
    EXPECT_FALSE(encode_png(0, 5, {}));
    EXPECT_FALSE(encode_png(5, 0, {}));
}

TEST(WritePng, RefusesWhatPngCannotHold) {
    const Bytes data(16);
    const std::array<std::uint8_t, 3> one_colour{1, 2, 3};
    std::vector<PngRows> bad{
        {4, 1, PngColorType::Rgb, 4, 6, data, {}, {}, {}},  // no 4-bit RGB
        {2,
         1,
         PngColorType::Palette,
         8,
         2,
         data.data() ? std::span<const std::uint8_t>(data.data(), 2) : data,
         {},
         {},
         {}},  // palette image without palette
        {1,
         1,
         PngColorType::Rgba,
         8,
         4,
         std::span<const std::uint8_t>(data.data(), 4),
         one_colour,
         {},
         {}},  // stray PLTE
        {1,
         1,
         PngColorType::Rgba,
         8,
         4,
         std::span<const std::uint8_t>(data.data(), 4),
         {},
         {},
         std::array<std::uint16_t, 3>{}},
    };
    for (const auto& rows : bad) {
        EXPECT_FALSE(write_png(rows, PngEncodeSettings{}));
    }
    // This image is a valid single RGBA pixel. What must be refused is level 10, as zlib's levels
    // end at 9.
    EXPECT_FALSE(
        write_png({1, 1, PngColorType::Rgba, 8, 4, std::span<const std::uint8_t>(data.data(), 4), {}, {}, {}},
                  settings(PngFilterChoice::None, 10, 1)));
}

// --- png_size --------------------------------------------------------------------------------------

TEST(PngSize, ReadsTheChunksUpToTheImageDataButNotTheImageData) {
    auto png = *encode_png(test_image(37, 19));
    EXPECT_EQ(png_size(png), (ImageSize{37, 19}));
    // The image data itself is not looked at: damaged pixels still have a size.
    Bytes damaged_pixels = png;
    // IEND fills the last 12 bytes and the CRC of the chunk before it the 4 bytes ahead of that,
    // so the byte changed here belongs to the image data's stored CRC. png_size must not check
    // that CRC.
    damaged_pixels[damaged_pixels.size() - 14] ^= 0x55;
    EXPECT_EQ(png_size(damaged_pixels), (ImageSize{37, 19}));
    // A file cut off before its image data begins has no image, so no size.
    png.resize(8 + 25);
    // The 33 bytes left are the signature and a complete IHDR chunk of 4 + 4 + 13 + 4 bytes. The
    // width and height are readable, yet without the start of an IDAT there is no answer.
    EXPECT_EQ(png_size(png), std::nullopt);
}

TEST(PngSize, NoneForWhatIsNotAnIntactPngHeader) {
    const Bytes good = *encode_png(test_image(5, 5));
    // These 48 bytes are more than the 33 that a PNG needs up to the end of its header, so the
    // refusal cannot come from the length.
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01,
                     0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43,
                     0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09,
                     0x09, 0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12};
    EXPECT_EQ(png_size(jpeg), std::nullopt);
    EXPECT_EQ(png_size({}), std::nullopt);
    // One byte less than the 33 that end the IHDR chunk: only the last byte of its CRC is lacking.
    EXPECT_EQ(png_size(Bytes(good.begin(), good.begin() + 32)), std::nullopt);  // IHDR cut short
    Bytes damaged = good;
    // The width fills bytes 16 to 19, so this flip turns 5 into 261. That is a legal width too,
    // and only the CRC can show the change.
    damaged[18] ^= 0x01;  // width changed, CRC no longer matches
    EXPECT_EQ(png_size(damaged), std::nullopt);
    Bytes bad_signature = good;
    bad_signature[1] = 'Q';
    EXPECT_EQ(png_size(bad_signature), std::nullopt);
}

// --- decode_png ------------------------------------------------------------------------------------

// One small image per PNG format, rows made by hand.
DecodedImage format_image(PngColorType type, std::uint8_t depth, std::uint32_t width, std::uint32_t height) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.color_type = type;
    image.bit_depth = depth;
    // Rows are rounded up to whole bytes: 13 pixels of 1 bit take 2 bytes. The result is
    // dereferenced without a test, so callers must pass a type and depth that PNG allows.
    image.row_bytes = *png_row_bytes(width, type, depth);
    image.pixels.resize(image.row_bytes * height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
    }
    if (type == PngColorType::Palette) {
        // The palette gets the full 2^depth entries, so whatever bits the pattern above puts into
        // a pixel, its index exists. The green value 255 - i differs for each entry, which makes a
        // mixed-up index visible.
        const std::size_t entries = std::size_t{1} << depth;
        for (std::size_t i = 0; i < entries; ++i) {
            image.palette.insert(image.palette.end(),
                                 {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                                  static_cast<std::uint8_t>(i * 7)});
        }
        // Two alphas fit even the smallest palette, that of a 1-bit image. In a larger palette the
        // entries after them count as opaque, which also covers a tRNS chunk shorter than its
        // palette.
        image.palette_alpha = {0, 128};
    }
    // Sub-byte rows end in unused bits; PNG leaves their value open, so keep them zero.
    const std::size_t used_bits =
        std::size_t{width} * depth * (type == PngColorType::Gray || type == PngColorType::Palette ? 1 : 0);
    // used_bits is zero for types with several channels, whose rows fill whole bytes. For 13
    // pixels of 1 bit, 13 % 8 = 5 bits of the last byte are in use and the mask 0xFF << 3 = 0xF8
    // keeps just those. Without this, a comparison of whole buffers could fail on bits that carry
    // no pixel.
    if (depth < 8 && used_bits % 8 != 0) {
        for (std::uint32_t y = 0; y < height; ++y) {
            image.pixels[y * image.row_bytes + image.row_bytes - 1] &=
                static_cast<std::uint8_t>(0xFF << (8 - used_bits % 8));
        }
    }
    return image;
}

struct FormatCase {
    std::string name;
    PngColorType type;
    std::uint8_t depth;
};

class DecodeKeepsFormat : public ::testing::TestWithParam<FormatCase> {};

// Width 13 fills no whole number of bytes at 1, 2 or 4 bits, so the formats below 8 bits are
// tested with a partly used last byte.
TEST_P(DecodeKeepsFormat, FromOurEncoderAndFromLibpngInterlaced) {
    const auto& c = GetParam();
    DecodedImage image = format_image(c.type, c.depth, 13, 11);
    if (c.type == PngColorType::Rgb) {
        // RGB is the type that carries a transparent colour here, so the single-colour form of
        // tRNS passes through our encoder, libpng's and the decoder.
        image.transparent_color = std::array<std::uint16_t, 3>{1, 2, 3};
    }
    // The same image must come back whichever encoder wrote it. For the interlaced file this means
    // that the decoder has put the pixels of the passes back into ordinary rows with the same
    // row_bytes.
    for (const Bytes& png :
         {*encode_decoded_png(image), libpng_encode(image, true), libpng_encode(image, false)}) {
        const auto decoded = decode_png(png);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(*decoded, image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeKeepsFormat,
    ::testing::Values(
        FormatCase{"Gray1", PngColorType::Gray, 1}, FormatCase{"Gray2", PngColorType::Gray, 2},
        FormatCase{"Gray4", PngColorType::Gray, 4}, FormatCase{"Gray8", PngColorType::Gray, 8},
        FormatCase{"Gray16", PngColorType::Gray, 16}, FormatCase{"Rgb8", PngColorType::Rgb, 8},
        FormatCase{"Rgb16", PngColorType::Rgb, 16}, FormatCase{"Palette1", PngColorType::Palette, 1},
        FormatCase{"Palette4", PngColorType::Palette, 4}, FormatCase{"Palette8", PngColorType::Palette, 8},
        FormatCase{"GrayAlpha8", PngColorType::GrayAlpha, 8},
        FormatCase{"GrayAlpha16", PngColorType::GrayAlpha, 16}, FormatCase{"Rgba16", PngColorType::Rgba, 16}),
    [](const auto& info) { return info.param.name; });

using Chunk = std::pair<std::string, Bytes>;

// A PNG put together chunk by chunk, for files that our encoder would refuse to write.
Bytes hand_made_png(const std::vector<Chunk>& chunks) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& [name, data] : chunks) {
        // Type and data are joined because the CRC runs over both, while the length written below
        // counts the data alone. The CRC is right even for nonsense chunks, so a refusal in a test
        // comes from the chunk itself and not from its checksum.
        Bytes body(name.begin(), name.end());
        body.insert(body.end(), data.begin(), data.end());
        const auto len = static_cast<std::uint32_t>(data.size());
        png.insert(png.end(), {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8),
                               std::uint8_t(len)});
        png.insert(png.end(), body.begin(), body.end());
        const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        png.insert(png.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8),
                               std::uint8_t(crc)});
    }
    return png;
}

// The 13 bytes of an IHDR chunk, with the sides in big-endian order. The three zeros at the end
// stand for PNG's compression method, its filter method and no interlacing.
Bytes ihdr(std::uint32_t width, std::uint32_t height, PngColorType type, std::uint8_t depth) {
    return {std::uint8_t(width >> 24),
            std::uint8_t(width >> 16),
            std::uint8_t(width >> 8),
            std::uint8_t(width),
            std::uint8_t(height >> 24),
            std::uint8_t(height >> 16),
            std::uint8_t(height >> 8),
            std::uint8_t(height),
            depth,
            static_cast<std::uint8_t>(type),
            0,
            0,
            0};
}

// A valid header for an image of the given size, followed by a tiny IDAT and IEND.
Bytes header_only_png(std::uint32_t width, std::uint32_t height, PngColorType type, std::uint8_t depth) {
    // The IDAT content is the one that a later case calls empty_final_block: a valid zlib stream
    // that inflates to nothing. The header thus passes as a whole file until a decoder asks for
    // the first row.
    return hand_made_png({{"IHDR", ihdr(width, height, type, depth)},
                          {"IDAT", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
                          {"IEND", {}}});
}

// A flat RGBA image as one IDAT, compressed a row at a time: the test holds no buffer of its size,
// so that the address space that a decode or a check asks for shows in VmPeak.
Bytes flat_rgba_png(std::uint32_t width, std::uint32_t height, int level = 1) {
    // One row of a zero filter byte and zero pixels is fed to deflate again for each row of the
    // image, so the memory used here grows with the width and with the compressed size only.
    const Bytes row(1 + std::size_t{width} * 4, 0);
    Bytes data;
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, level), Z_OK);
    std::vector<std::uint8_t> out(1 << 16);
    // The loop runs once more than there are rows. That extra round passes no input and only
    // finishes the stream.
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            // A full output buffer may mean that deflate holds more, so the loop calls again until
            // some room is left over. In the last round it also goes on until Z_STREAM_END;
            // stopping sooner could leave out the end of the stream and its checksum.
            data.insert(data.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&z);
    return hand_made_png(
        {{"IHDR", ihdr(width, height, PngColorType::Rgba, 8)}, {"IDAT", data}, {"IEND", {}}});
}

// The most address space this process has held, in KiB. An allocation raises it even when none of
// its pages is ever touched, so it shows a buffer asked for and let go again at once.
long address_space_peak_kib() {
    // The peak does not go down when memory is released, so callers take one reading before and
    // one after a call and look at the growth.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The label "VmPeak:" is 7 characters long; std::stol skips the blanks after it and stops
        // at the unit.
        if (line.starts_with("VmPeak:")) return std::stol(line.substr(7));
    }
    ADD_FAILURE() << "no VmPeak in /proc/self/status";
    return 0;
}

// Far below the 402 MB that the chunks below declare, far above what a small decode takes.
constexpr long k_no_big_allocation_kib = 64 * 1024;

TEST(DecodePng, AChunkThatDeclaresMoreThanTheFileHoldsCostsNoMemoryForIt) {
    // A 5 x 2 image whose text chunk claims 402 MB: refused as cut off, and the decoder never asks
    // for the chunk's declared length (found by the fuzzer as a 400 MB allocation per call).
    Bytes png = hand_made_png({{"IHDR", ihdr(5, 2, PngColorType::Rgb, 8)}, {"tEXt", {'a', 0, 'b'}}});
    // Byte 33 is the top byte of the text chunk's length, so the length changes from 3 to
    // 0x18000003 = 402653187. The chunk's CRC does not cover its length and stays right.
    png[33] = 0x18;
    // Read after the file has been built, so that only the decoder's own requests count as growth.
    const long peak_before = address_space_peak_kib();
    const auto decoded = decode_png(png);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, "the PNG data ends early");
    // libpng, once it has the buffer, fails to fill it with these same words: only the address
    // space tells the two apart.
    EXPECT_LT(address_space_peak_kib() - peak_before, k_no_big_allocation_kib);
    EXPECT_EQ(png_size(png), std::nullopt);
}

// The four bytes of a chunk length, big-endian.
Bytes length_bytes(std::uint32_t length) {
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
            std::uint8_t(length)};
}

TEST(DecodePng, WholeImageDataDecodesWhateverIsCutOrDamagedAfterIt) {
    // Noise enough for several IDATs from libpng's interlacing writer; one from our encoder.
    DecodedImage image;
    // The colour type and bit depth keep DecodedImage's defaults. Rows of 120 * 4 bytes fit only
    // if those stand for 8-bit RGBA.
    image.width = 120;
    image.height = 90;
    image.row_bytes = 120 * 4;
    image.pixels = test_image(120, 90, 11).pixels;
    const Bytes interlaced = libpng_encode(image, true);
    // Makes sure that the libpng file really has several IDAT chunks; with a single one it would
    // add less to the case of our own encoder.
    ASSERT_GT(walk_chunks(interlaced).image_data_chunks, 1u);
    for (const Bytes& whole : {*encode_decoded_png(image), interlaced}) {
        ASSERT_EQ(walk_chunks(whole).types.back(), "IEND");
        // An IEND chunk has no data and so takes exactly 12 bytes: length, type and CRC.
        const Bytes image_data(whole.begin(), whole.end() - 12);  // everything before IEND
        const auto with_tail = [&](const Bytes& tail) {
            Bytes bytes = image_data;
            bytes.insert(bytes.end(), tail.begin(), tail.end());
            return bytes;
        };
        // A text chunk that claims 0x18000003 bytes but is followed by only three, without a CRC.
        // Here the image data before it is complete, so the same kind of length that is refused
        // ahead of the image data must do no harm.
        Bytes text_longer_than_the_file = length_bytes(0x18000003);
        text_longer_than_the_file.insert(text_longer_than_the_file.end(), {'t', 'E', 'X', 't', 'a', 0, 'b'});
        struct Case {
            const char* label;
            Bytes bytes;
        };
        const Case cases[] = {
            {"end_chunk_missing", image_data},
            {"end_chunk_cut_after_its_length", with_tail(length_bytes(0))},
            {"end_chunk_without_its_crc", Bytes(whole.begin(), whole.end() - 4)},
            {"end_chunk_cut_in_its_crc", Bytes(whole.begin(), whole.end() - 1)},
            {"text_chunk_longer_than_the_file", with_tail(text_longer_than_the_file)},
        };
        for (const Case& c : cases) {
            const long peak_before = address_space_peak_kib();
            const auto decoded = decode_png(c.bytes);
            ASSERT_TRUE(decoded) << c.label << ": " << decoded.error().message;
            EXPECT_EQ(*decoded, image) << c.label;
            EXPECT_LT(address_space_peak_kib() - peak_before, k_no_big_allocation_kib) << c.label;
            // Cropping has to accept the same damaged tails as decoding, not just files with a
            // proper end.
            EXPECT_TRUE(crop_png(c.bytes, PixelRect{10, 10, 20, 20})) << c.label;
        }
    }
}

TEST(DecodePng, RefusesWhatIsNoPngOrEndsInsideItsImageDataInTheDecodersWords) {
    const Bytes good = *encode_png(test_image(64, 64));
    const std::size_t end_chunk = good.size() - 12;
    Bytes line_ends_converted = good;  // "\r\n" became "\n" on the way
    // Index 4 is the carriage return in the signature's "\r\n". The first four bytes still match,
    // which is how libpng tells a converted PNG from a file of another kind and why the two
    // messages differ.
    line_ends_converted.erase(line_ends_converted.begin() + 4);
    struct Case {
        const char* label;
        Bytes bytes;
        std::string message;
    };
    // The last case cuts 2 of the 4 bytes of the image data's CRC. The compressed pixels are all
    // present there, yet the file is refused: damage is tolerated only after the whole IDAT chunk,
    // its CRC included.
    const Case cases[] = {
        {"jpeg_header",
         {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
          0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08},
         "Not a PNG file"},
        {"jpeg_start", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}, "Not a PNG file"},
        {"line_ends_converted", line_ends_converted, "PNG file corrupted by ASCII conversion"},
        {"nothing", {}, "the PNG data ends early"},
        {"cut_inside_the_image_data", Bytes(good.begin(), good.begin() + good.size() / 2),
         "the PNG data ends early"},
        {"cut_inside_the_image_datas_crc", Bytes(good.begin(), good.begin() + end_chunk - 2),
         "the PNG data ends early"},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_png(c.bytes);
        ASSERT_FALSE(decoded) << c.label;
        EXPECT_EQ(decoded.error().message, c.message) << c.label;
        // The rectangle would fit the image, so the cropper's refusal must be the decoder's own,
        // in the same words.
        const auto cropped = crop_png(c.bytes, PixelRect{0, 0, 1, 1});
        ASSERT_FALSE(cropped) << c.label;
        EXPECT_EQ(cropped.error().message, c.message) << c.label;
    }
}

TEST(PngSize, NoneWhenTheChunksBeforeTheImageDataAreCutOffOrDamaged) {
    const Bytes idat{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    const Bytes header = ihdr(4, 3, PngColorType::Rgb, 8);
    // The text chunk starts at 33 and takes 12 + 3 = 15 bytes, which puts the IDAT at 48. The cuts
    // and flips below are counted from these offsets.
    const Bytes with_text =
        hand_made_png({{"IHDR", header}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", idat}, {"IEND", {}}});
    EXPECT_EQ(png_size(with_text), (ImageSize{4, 3}));
    // The chunk after IHDR ends with the file, or its CRC is wrong.
    EXPECT_EQ(png_size(Bytes(with_text.begin(), with_text.begin() + 33 + 10)), std::nullopt);
    // Only the 4 bytes of the text chunk's length remain here; the cut before it ends 2 bytes into
    // the chunk's data.
    EXPECT_EQ(png_size(Bytes(with_text.begin(), with_text.begin() + 33 + 4)), std::nullopt);
    // A wrong CRC costs an ancillary chunk only (the decoder skips it), a critical chunk the image.
    Bytes bad_text_crc = with_text;
    // After 8 bytes of length and type and 3 of data comes the first byte of the CRC. The same
    // offset serves for the palette below, as it also holds 3 bytes.
    bad_text_crc[33 + 8 + 3] ^= 0x01;
    EXPECT_EQ(png_size(bad_text_crc), (ImageSize{4, 3}));
    Bytes bad_palette_crc = hand_made_png(
        {{"IHDR", ihdr(1, 1, PngColorType::Palette, 8)}, {"PLTE", {1, 2, 3}}, {"IDAT", idat}, {"IEND", {}}});
    bad_palette_crc[33 + 8 + 3] ^= 0x01;
    EXPECT_EQ(png_size(bad_palette_crc), std::nullopt);
    // Only the IDAT's length and type are needed.
    EXPECT_EQ(png_size(Bytes(with_text.begin(), with_text.begin() + 33 + 15 + 8)), (ImageSize{4, 3}));

    struct Case {
        const char* label;
        std::vector<Chunk> chunks;
    };
    // Each list breaks one rule about the chunks ahead of the image data. In PNG an upper-case
    // first letter marks a chunk as critical, so the unknown QUUX may not be skipped the way an
    // unknown ancillary chunk may.
    const Case refused[] = {
        {"end_before_image_data", {{"IHDR", header}, {"IEND", {}}}},
        {"second_header", {{"IHDR", header}, {"IHDR", header}, {"IDAT", idat}}},
        {"unknown_critical_chunk", {{"IHDR", header}, {"QUUX", {1}}, {"IDAT", idat}}},
        {"palette_image_without_palette", {{"IHDR", ihdr(4, 3, PngColorType::Palette, 8)}, {"IDAT", idat}}},
        {"chunk_type_not_letters", {{"IHDR", header}, {"te1t", {}}, {"IDAT", idat}}},
    };
    for (const Case& c : refused) EXPECT_EQ(png_size(hand_made_png(c.chunks)), std::nullopt) << c.label;
    // The counterpart of palette_image_without_palette: with a PLTE chunk added the same header is
    // accepted, so the refusal above was due to the missing palette.
    EXPECT_EQ(png_size(hand_made_png(
                  {{"IHDR", ihdr(4, 3, PngColorType::Palette, 8)}, {"PLTE", {1, 2, 3}}, {"IDAT", idat}})),
              (ImageSize{4, 3}));
}

TEST(DecodePng, DropsPaletteEntriesTheBitDepthCannotReach) {
    // A 1-bit image with a palette of three colours, of which only two can be indexed.
    const Bytes raw{0, 0b10100000, 0, 0b01000000};  // two rows of 3 pixels: 1 0 1 / 0 1 0
    Bytes idat(compressBound(raw.size()));
    // compress reads this as the room available and writes back the bytes used, after which the
    // buffer is cut to that length.
    uLongf idat_len = idat.size();
    ASSERT_EQ(compress(idat.data(), &idat_len, raw.data(), raw.size()), Z_OK);
    idat.resize(idat_len);
    const Bytes png = hand_made_png({{"IHDR", ihdr(3, 2, PngColorType::Palette, 1)},
                                     {"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}},
                                     {"tRNS", {255, 128}},
                                     {"IDAT", idat},
                                     {"IEND", {}}});
    const auto decoded = decode_png(png);
    ASSERT_TRUE(decoded) << decoded.error().message;
    // One bit per pixel can index 2 entries, so 2 * 3 = 6 of the 9 palette bytes remain.
    EXPECT_EQ(decoded->palette, (Bytes{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(decoded->palette_alpha, (Bytes{255, 128}));
    // The rectangle starts at the second pixel, inside a byte, so the bits have to be shifted. The
    // first row 1 0 1 gives 0 1 and the second row 0 1 0 gives 1 0, which are the colours expected
    // below with alphas 255 and 128.
    const auto cropped = crop_png(png, PixelRect{1, 0, 2, 2});
    ASSERT_TRUE(cropped) << cropped.error().message;
    EXPECT_EQ(decode_png_rgba8(*cropped)->pixels,
              (Bytes{10, 20, 30, 255, 40, 50, 60, 128, 40, 50, 60, 128, 10, 20, 30, 255}));
}

TEST(DecodePng, RefusesADecodedBufferOverTheLimit) {
    struct Case {
        std::uint32_t width, height;
        PngColorType type;
        std::uint8_t depth;
        const char* refusal;
    };
    // Over 512 MiB of pixels by one pixel in several shapes, or within it with rows so wide that
    // libpng's two row buffers would cost more than their own limit (one row of 512 MiB would cost
    // 1.5 GiB); none of them allocates before refusing.
    constexpr const char* k_image = "more than the limit of 536870912";
    constexpr const char* k_rows = "more than their limit of 67108864";
    // 16384 * 8193 * 4 is 536936448, one row over the image limit, and 134217729 * 4 is over it by
    // 4 bytes. Two rows of 8388600 * 4 bytes come to 67108800, which is 64 below the row limit, so
    // that case is refused only because the row buffers need some bytes beyond the pixels.
    for (const Case& c :
         {Case{16384, 8193, PngColorType::Rgba, 8, k_image},
          Case{134217729, 1, PngColorType::Rgba, 8, k_image},
          Case{1, 268435457, PngColorType::Gray, 16, k_image},
          Case{2147483647, 2147483647, PngColorType::Gray, 1, k_image},
          Case{134217727, 1, PngColorType::Rgba, 8, k_rows}, Case{8388600, 4, PngColorType::Rgba, 8, k_rows},
          Case{4194300, 1, PngColorType::Rgba, 16, k_rows}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Bytes png = header_only_png(c.width, c.height, c.type, c.depth);
        // The limits belong to decoding. The header is intact, so the size can still be told.
        EXPECT_EQ(png_size(png), (ImageSize{c.width, c.height}));
        const long peak_before = address_space_peak_kib();
        const auto decoded = decode_png(png);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().message.find(c.refusal), std::string::npos) << decoded.error().message;
        // check_png must refuse these files too, with the same text, although it does not need the
        // whole image in memory. Otherwise a file could pass the check and then fail to decode.
        EXPECT_EQ(check_png(png).error().message, decoded.error().message);
        EXPECT_FALSE(crop_png(png, PixelRect{0, 0, 1, 1}));
        EXPECT_LT(address_space_peak_kib() - peak_before, k_no_big_allocation_kib);
    }
}

// The limit counts the pixels: an image of exactly 512 MiB, as the encoder writes a capture of that
// size, and images just under it decode; so do rows just narrow enough for the row buffers' limit.
// A file of the header alone passes both limits and is then refused for its missing data.
TEST(DecodePng, AnImageOfUpToTheLimitDecodes) {
    for (const ImageSize size :
         {ImageSize{16384, 8192}, ImageSize{16383, 8191}, ImageSize{11585, 11585}, ImageSize{8388592, 1}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const Bytes png = header_only_png(size.width, size.height, PngColorType::Rgba, 8);
        // This message, instead of one about a limit, shows that both limits were passed. 8388592
        // pixels make two rows of 67108736 bytes, which leaves 128 for what the row buffers hold
        // besides pixels.
        EXPECT_EQ(decode_png(png).error().message, "Not enough image data");
        EXPECT_EQ(check_png(png).error().message, "Not enough image data");
    }
    // A complete file of exactly 16384 * 8192 * 4 = 536870912 bytes of pixels, so the limit itself
    // is inclusive.
    const Bytes at_the_limit = flat_rgba_png(16384, 8192);
    EXPECT_EQ(check_png(at_the_limit), (ImageSize{16384, 8192}));
    const auto decoded = decode_png(at_the_limit);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->pixels.size(), k_png_decode_limit_bytes);
}

// Deflate expands at most 1032:1, so image data far smaller than the rows it must hold cannot
// make them: refused before the image's buffer is made, which for a file of 68 bytes declaring an
// image just under the limit cost the whole limit.
TEST(DecodePng, ImageDataTooSmallForItsRowsCostsNoMemory) {
    const Bytes under_the_limit = header_only_png(11584, 11584, PngColorType::Rgba, 8);
    const Bytes flat_but_cut = [] {
        Bytes png = flat_rgba_png(8192, 4096);
        // The cut comes after 33 bytes of signature and header, 8 of the IDAT's length and type,
        // and 100 of its data. At 1032:1 those 100 bytes give at most 103200, far less than the
        // 128 MiB of rows, so the shortage is known before anything is inflated.
        return Bytes(png.begin(), png.begin() + 33 + 8 + 100);  // the IDAT's first 100 bytes
    }();
    for (const Bytes& png : {under_the_limit, flat_but_cut}) {
        const long peak_before = address_space_peak_kib();
        const auto decoded = decode_png(png);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message, "Not enough image data");
        EXPECT_LT(address_space_peak_kib() - peak_before, k_no_big_allocation_kib);
        EXPECT_EQ(check_png(png).error().message, "Not enough image data");
    }
    // The best that deflate does still passes: a stream of length-258 matches.
    const Bytes flat = flat_rgba_png(8192, 1024, 9);
    // Guards the test's own input: the 32 MiB of pixels must shrink to less than about 67 KB. Only
    // a file this close to deflate's best ratio shows that the early refusal does not hit valid
    // images.
    EXPECT_GT(8192.0 * 4 * 1024 / static_cast<double>(flat.size()), 500.0) << "a highly compressed file";
    EXPECT_TRUE(decode_png(flat));
}

TEST(DecodePng, WideImagesAreNotLimitedBySide) {
    const Bytes png = *encode_png(test_image(1'100'000, 1));  // past libpng's own default of a million
    const auto decoded = decode_png(png);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 1'100'000u);
}

TEST(DecodePng, ReportsTheDecodersErrorForBrokenData) {
    const Bytes good = *encode_png(test_image(64, 64));
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes corrupted = good;
    corrupted[good.size() / 2] ^= 0xFF;  // inside the image data: the chunk CRC fails
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    // Only the presence of some message is asked for here, as the four inputs fail for different
    // reasons. The conversion to RGBA has to refuse them as well.
    for (const Bytes& bytes : {truncated, corrupted, jpeg, Bytes{}}) {
        const auto decoded = decode_png(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_FALSE(decoded.error().message.empty());
        EXPECT_FALSE(decode_png_rgba8(bytes));
    }
}

// --- check_png -------------------------------------------------------------------------------------

std::size_t count_chunks(const Bytes& png, const char* type) {
    // Walks the chunks as walk_chunks does, but counts each chunk of the type, also where several
    // follow one another.
    std::size_t count = 0;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len =
            (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) ++count;
        at += 12 + len;
    }
    return count;
}

TEST(CheckPng, TakesWholeFilesOfEveryFormatAndTellsTheirSize) {
    for (const FormatCase& c :
         {FormatCase{"Gray1", PngColorType::Gray, 1}, FormatCase{"Palette4", PngColorType::Palette, 4},
          FormatCase{"Rgb16", PngColorType::Rgb, 16}, FormatCase{"Rgba8", PngColorType::Rgba, 8}}) {
        const DecodedImage image = format_image(c.type, c.depth, 13, 11);
        for (const Bytes& png :
             {*encode_decoded_png(image), libpng_encode(image, true), libpng_encode(image, false)}) {
            const auto checked = check_png(png);
            ASSERT_TRUE(checked) << c.name << ": " << checked.error().message;
            EXPECT_EQ(*checked, (ImageSize{13, 11})) << c.name;
        }
    }
    // Image data split over many IDAT chunks, as libpng writes it.
    const RgbaImage noisy = test_image(256, 256);
    // Encoding and decoding the image first is just the way to get a DecodedImage, which
    // libpng_encode takes, out of an RgbaImage. The noise keeps the data large enough for libpng
    // to split it, which the next line makes sure of.
    const Bytes split = libpng_encode(decode_png(*encode_png(noisy)).value(), false);
    ASSERT_GT(count_chunks(split, "IDAT"), 1u);
    EXPECT_EQ(check_png(split), (ImageSize{256, 256}));
    EXPECT_EQ(check_png(*encode_png(noisy)), (ImageSize{256, 256}));
}

TEST(CheckPng, RefusesWhatTheDecoderRefusesInTheDecodersOwnWords) {
    const Bytes good = *encode_png(test_image(64, 64));
    Bytes damaged_data = good;
    damaged_data[good.size() / 2] ^= 0xFF;  // inside the image data: the chunk CRC fails
    // Its CRCs are right, so the checker gets past the framing and has to find the fault in the
    // zlib header.
    const Bytes not_zlib = hand_made_png({{"IHDR", ihdr(4, 3, PngColorType::Rgb, 8)},
                                          {"IDAT", {0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
                                          {"IEND", {}}});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}},
        {"the signature alone", Bytes(good.begin(), good.begin() + 8)},
        {"cut off inside the image data",
         Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"damaged image data", damaged_data},
        {"image data that is no zlib stream", not_zlib},
        {"over the decoder's memory limit", header_only_png(16384, 8193, PngColorType::Rgba, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_png(c.bytes);
        ASSERT_FALSE(decoded);
        const auto checked = check_png(c.bytes);
        ASSERT_FALSE(checked);
        // Compared with the decoder's actual answer instead of a fixed text, so the two have to
        // agree even where the wording comes from a library.
        EXPECT_EQ(checked.error().message, decoded.error().message);
    }
}

// The image data of a 4 x 3 RGB file: rows of a filter byte and 12 bytes, compressed with zlib.
Bytes zlib_of(const Bytes& raw) {
    // compressBound gives the largest size that compress can need. `length` goes in as that room
    // and comes back as the bytes used.
    Bytes out(compressBound(raw.size()));
    uLongf length = out.size();
    EXPECT_EQ(compress(out.data(), &length, raw.data(), raw.size()), Z_OK);
    out.resize(length);
    return out;
}

// Wraps the given bytes as the only IDAT of a 4x3 RGB image. To be complete they must inflate to 3
// rows of 1 + 12 bytes, 39 in all.
Bytes small_rgb_png(const Bytes& image_data) {
    return hand_made_png({{"IHDR", ihdr(4, 3, PngColorType::Rgb, 8)}, {"IDAT", image_data}, {"IEND", {}}});
}

TEST(CheckPng, LeavesFilesThatAreOddButDecodableToTheDecoder) {
    const Bytes good = *encode_png(test_image(9, 7));
    const Bytes iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // Confirms that the IEND bytes written out above are the ones our encoder ends with, since the
    // damaged file below is closed with them.
    ASSERT_TRUE(std::equal(iend.begin(), iend.end(), good.end() - 12));
    Bytes trailing = good;
    trailing.insert(trailing.end(), {'e', 'x', 't', 'r', 'a'});
    const Bytes without_end(good.begin(), good.end() - 12);
    // A text chunk with a wrong CRC after the image data, which the decoder skips.
    Bytes bad_text = without_end;
    // A text chunk with one byte of data, 'a', and 1, 2, 3, 4 in place of its CRC.
    bad_text.insert(bad_text.end(), {0, 0, 0, 1, 't', 'E', 'X', 't', 'a', 1, 2, 3, 4});
    bad_text.insert(bad_text.end(), iend.begin(), iend.end());
    for (const Bytes& bytes : {trailing, without_end, bad_text}) {
        ASSERT_TRUE(decode_png(bytes)) << "the decoder takes it";
        EXPECT_EQ(check_png(bytes), (ImageSize{9, 7}));
    }

    // Inside the image data: bytes after the zlib stream's end, an IDAT after the one where it
    // ends that the decoder never reads, and interlacing. The decoder only warns of the first.
    const Bytes rows = [] {
        Bytes raw;
        for (int y = 0; y < 3; ++y) raw.insert(raw.end(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        return raw;
    }();
    Bytes stream_then_junk = zlib_of(rows);
    // The three bytes go into the same IDAT after the end of the zlib stream, and small_rgb_png
    // then computes the CRC over them too, so the chunk itself is intact.
    stream_then_junk.insert(stream_then_junk.end(), {1, 2, 3});
    Bytes junk_chunk = hand_made_png({{"IHDR", ihdr(4, 3, PngColorType::Rgb, 8)},
                                      {"IDAT", zlib_of(rows)},
                                      {"IDAT", {9, 9}},
                                      {"IEND", {}}});
    // IEND takes the last 12 bytes, so the byte before them ends the second IDAT's CRC. All rows
    // are complete after the first IDAT; a checker that went on to verify this chunk would refuse
    // a file that the decoder takes.
    junk_chunk[junk_chunk.size() - 12 - 1] ^= 0xFF;  // the CRC of the second IDAT
    DecodedImage small = format_image(PngColorType::Rgb, 8, 4, 3);
    for (const Bytes& bytes : {small_rgb_png(stream_then_junk), junk_chunk, libpng_encode(small, true)}) {
        const auto decoded = decode_png(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(check_png(bytes), (ImageSize{4, 3}));
    }
}

// Files framed as PNG lays it out, with every CRC right, whose zlib stream does not inflate to the
// image's rows: only inflating it shows that. The check must not put such a file on the clipboard
// as a PNG that a paste then fails to read.
TEST(CheckPng, RefusesImageDataThatDoesNotInflateToItsRowsInTheDecodersWords) {
    const Bytes row(13, 0x40);
    const auto rows = [&](int count, std::uint8_t filter) {
        Bytes raw;
        for (int i = 0; i < count; ++i) {
            raw.insert(raw.end(), row.begin(), row.end());
            // Overwrites the first byte of the row just added, which is its filter byte, and
            // leaves the 12 sample bytes at 0x40.
            raw[raw.size() - row.size()] = filter;
        }
        return raw;
    };
    // Shows that the unchanged file passes, so each refusal below comes from the one thing that
    // its case alters.
    ASSERT_TRUE(check_png(small_rgb_png(zlib_of(rows(3, 0))))) << "the well-made file of the cases";
    Bytes bad_adler = zlib_of(rows(3, 0));
    // The last byte of a zlib stream belongs to its Adler-32 checksum. The rows still inflate in
    // full, and only the comparison at the stream's end fails.
    bad_adler.back() ^= 0x01;
    Bytes unknown_filter = rows(3, 0);
    // Index 13 is the filter byte of the second row. PNG's filters are numbered 0 to 4, so 5 is
    // the first unknown one.
    unknown_filter[row.size()] = 5;
    struct Case {
        const char* label;
        Bytes image_data;
        std::string message;
    };
    const Case cases[] = {
        {"deflate_block_of_no_known_type",
         {0x78, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00},
         "IDAT: invalid block type"},
        {"two_of_three_rows", zlib_of(rows(2, 0)), "Not enough image data"},
        {"a_row_with_an_unknown_filter", zlib_of(unknown_filter), "bad adaptive filter value"},
        {"zlib_header_alone", {0x78, 0x01}, "Not enough image data"},
        {"wrong_checksum_at_the_streams_end", bad_adler, "IDAT: incorrect data check"},
        {"empty_final_block", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "Not enough image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes png = small_rgb_png(c.image_data);
        // png_size accepts each of these files, which proves that the chunks are in order and that
        // the fault lies in the compressed data alone.
        ASSERT_EQ(png_size(png), (ImageSize{4, 3})) << "framed as a whole PNG";
        const auto decoded = decode_png(png);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message, c.message);
        const auto checked = check_png(png);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, c.message);
    }
}

// The check reads the rows one at a time: a 64 MiB image costs it one row, not the image.
TEST(CheckPng, HoldsOneRowInsteadOfTheImage) {
    const Bytes png = flat_rgba_png(4096, 4096);
    const long peak_before = address_space_peak_kib();
    EXPECT_EQ(check_png(png), (ImageSize{4096, 4096}));
    // Allows 16 MiB of growth, far more than one row of 16384 bytes but only a quarter of the
    // image. This has to be measured before the decode below, which raises the peak by the whole
    // image.
    EXPECT_LT(address_space_peak_kib() - peak_before, 16 * 1024);
    const auto decoded = decode_png(png);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->pixels.size(), std::size_t{4096} * 4096 * 4);
}

// --- decode_png_rgba8 ------------------------------------------------------------------------------

TEST(DecodePngRgba8, ConvertsEveryFormatAsLibpngDoes) {
    // libpng's simplified reader treats 16-bit data as linear light, so only the 8-bit and lower
    // formats can be compared with it byte for byte.
    const std::vector<std::pair<PngColorType, std::uint8_t>> formats{
        {PngColorType::Gray, 1},    {PngColorType::Gray, 2},      {PngColorType::Gray, 4},
        {PngColorType::Gray, 8},    {PngColorType::Rgb, 8},       {PngColorType::Palette, 2},
        {PngColorType::Palette, 8}, {PngColorType::GrayAlpha, 8}, {PngColorType::Rgba, 8}};
    for (const auto& [type, depth] : formats) {
        DecodedImage image = format_image(type, depth, 21, 9);
        if (type == PngColorType::Gray) {
            // The transparent value is a sample in the image's own depth. At 1 bit, sample 1 is
            // white, so the match must be made before samples are scaled up to 8 bits.
            image.transparent_color = std::array<std::uint16_t, 3>{1, 0, 0};
        }
        const Bytes png = *encode_decoded_png(image);
        const auto ours = decode_png_rgba8(png);
        ASSERT_TRUE(ours) << ours.error().message;
        EXPECT_EQ(*ours, libpng_decode_rgba(png)) << "colour type " << int(type) << " depth " << int(depth);
    }
}

TEST(DecodePngRgba8, RoundsSixteenBitSamplesToTheNearestEightBitValue) {
    DecodedImage image;
    image.width = 4;
    image.height = 1;
    image.color_type = PngColorType::GrayAlpha;
    image.bit_depth = 16;
    image.row_bytes = 16;
    // gray/alpha pairs: 0/65535, 128/129, 32896/65406, 65535/0
    image.pixels = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x81,
                    0x80, 0x80, 0xFF, 0x7E, 0xFF, 0xFF, 0x00, 0x00};
    // One 8-bit step is 65535 / 255 = 257, so 128 rounds to 0 and 129 to 1, and 65406 / 257 =
    // 254.498 gives 254. Keeping just the high byte would turn 129 into 0 and 65406 into 255, so
    // these samples tell rounding from truncation.
    const auto rgba = decode_png_rgba8(*encode_decoded_png(image));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->pixels, (Bytes{0, 0, 0, 255, 0, 0, 0, 1, 128, 128, 128, 254, 255, 255, 255, 0}));
}

// --- crop_png ---------------------------------------------------------------------------------------

TEST(CropPng, CutsTheRectangleOut) {
    const RgbaImage source = test_image(100, 100, 5);
    // The rectangle ends exactly at the right and bottom edges, as 90 + 10 = 100, which must count
    // as inside.
    const auto cropped = crop_png(*encode_png(source), PixelRect{90, 90, 10, 10});
    ASSERT_TRUE(cropped) << cropped.error().message;
    const auto corner = decode_png_rgba8(*cropped);
    ASSERT_TRUE(corner);
    ASSERT_EQ(corner->width, 10u);
    ASSERT_EQ(corner->height, 10u);
    for (std::uint32_t y = 0; y < 10; ++y) {
        // A cropped row is 10 * 4 = 40 bytes. In the source, row 0 of the cut starts at (90 * 100
        // + 90) * 4 = 36360.
        EXPECT_EQ(0, std::memcmp(corner->pixels.data() + y * 40,
                                 source.pixels.data() + ((90 + y) * 100 + 90) * 4, 40))
            << "row " << y;
    }
}

TEST(CropPng, KeepsColourTypeBitDepthAndPaletteOfSubBytePixels) {
    for (const auto& [type, depth] :
         std::vector<std::pair<PngColorType, std::uint8_t>>{{PngColorType::Palette, 2},
                                                            {PngColorType::Gray, 1},
                                                            {PngColorType::Gray, 4},
                                                            {PngColorType::Rgb, 16}}) {
        const DecodedImage source = format_image(type, depth, 23, 7);
        // An offset of 3 pixels falls inside a byte at each sub-byte depth used here: bit 3 at 1
        // bit per pixel, bit 6 at 2 and bit 12 at 4. The cropper therefore has to realign the
        // pixels instead of copying bytes.
        const PixelRect rect{3, 2, 13, 4};
        const auto cropped = crop_png(*encode_decoded_png(source), rect);
        ASSERT_TRUE(cropped) << cropped.error().message;
        const auto cut = decode_png(*cropped);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->color_type, type);
        EXPECT_EQ(cut->bit_depth, depth);
        // The palette is kept whole, including entries that the cut no longer uses, so the pixel
        // indexes stay valid without being renumbered.
        EXPECT_EQ(cut->palette, source.palette);
        EXPECT_EQ(cut->palette_alpha, source.palette_alpha);
        // Compared as RGBA: each cut pixel is the source pixel at the offset.
        const auto whole = decode_png_rgba8(*encode_decoded_png(source));
        const auto part = decode_png_rgba8(*cropped);
        for (std::uint32_t y = 0; y < rect.height; ++y) {
            // 23 is the source's width; the cut's own rows are rect.width pixels apart.
            EXPECT_EQ(0, std::memcmp(part->pixels.data() + y * rect.width * 4,
                                     whole->pixels.data() + ((rect.y + y) * 23 + rect.x) * 4, rect.width * 4))
                << "type " << int(type) << " depth " << int(depth) << " row " << y;
        }
    }
}

TEST(CropPng, RefusesARectangleNotWhollyInside) {
    const Bytes png = *encode_png(test_image(100, 100));
    struct Case {
        PixelRect rect;
        std::string message;
    };
    // In turn: past the far edges (90 + 20 = 110), a negative start, an empty width, and a start
    // at column 100, just beyond the last column 99. The message repeats the rectangle as it was
    // given.
    for (const Case& c :
         {Case{{90, 90, 20, 20},
               "region PixelRect { x: 90, y: 90, width: 20, height: 20 } is outside the 100x100 image"},
          Case{{-1, 0, 10, 10},
               "region PixelRect { x: -1, y: 0, width: 10, height: 10 } is outside the 100x100 image"},
          Case{{0, 0, 0, 10},
               "region PixelRect { x: 0, y: 0, width: 0, height: 10 } is outside the 100x100 image"},
          Case{{100, 0, 1, 1},
               "region PixelRect { x: 100, y: 0, width: 1, height: 1 } is outside the 100x100 image"}}) {
        const auto cropped = crop_png(png, c.rect);
        ASSERT_FALSE(cropped);
        EXPECT_EQ(cropped.error().message, c.message);
    }
    // The other side of the border: a rectangle equal to the whole image is allowed.
    EXPECT_TRUE(crop_png(png, PixelRect{0, 0, 100, 100}));
}

TEST(CropPng, GivesTheDecodersErrorForAJpeg) {
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    const auto cropped = crop_png(jpeg, PixelRect{0, 0, 1, 1});
    ASSERT_FALSE(cropped);
    // The expected text is taken from decode_png itself, so the cropper has to pass the decoder's
    // error on unchanged.
    EXPECT_EQ(cropped.error().message, decode_png(jpeg).error().message);
}

}  // namespace
}  // namespace tavelmorn
