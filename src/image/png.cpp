#include "image/png.h"

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "image/png_encoder.h"

namespace tavelmorn {

namespace {

constexpr std::array<std::uint8_t, 8> k_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t k_max_side = 2147483647u;

std::uint32_t get_u32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// --- libpng reading ------------------------------------------------------------------------------
// libpng reports errors by longjmp. The frames that call setjmp hold only trivially destructible
// objects, and every C++ object lives in the caller's frame, so a jump out of libpng skips no
// destructor.

struct ReadSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

struct ErrorSink {
    char message[256];
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    if (length > source->size - source->pos) {
        png_error(png, "the PNG data ends early");
    }
    std::memcpy(out, source->data + source->pos, length);
    source->pos += length;
}

[[noreturn]] void record_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s",
                  message != nullptr ? message : "unknown PNG error");
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

struct HeaderInfo {
    png_uint_32 width;
    png_uint_32 height;
    int bit_depth;
    int color_type;
    png_size_t row_bytes;
    png_colorp palette;
    int palette_entries;
    png_bytep palette_alpha;
    int alpha_entries;
    png_color_16p transparent_color;
};

bool read_header(png_structp png, png_infop info, HeaderInfo* header) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bit_depth = png_get_bit_depth(png, info);
    header->color_type = png_get_color_type(png, info);
    if (png_get_PLTE(png, info, &header->palette, &header->palette_entries) == 0) {
        header->palette = nullptr;
        header->palette_entries = 0;
    }
    if (png_get_tRNS(png, info, &header->palette_alpha, &header->alpha_entries, &header->transparent_color) ==
        0) {
        header->palette_alpha = nullptr;
        header->alpha_entries = 0;
        header->transparent_color = nullptr;
    }
    return true;
}

// libpng allocates its row buffers here, so the memory limit is checked before this step.
bool start_rows(png_structp png, png_infop info, HeaderInfo* header, int* passes) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Every row of every pass, the first into `first` and each next one `stride` bytes on; a stride of
// 0 reads them all into the one row, which a check that keeps no pixels needs. This is the loop of
// png_read_image without its array of a pointer per row, which for a tall, narrow image would cost
// far more than its pixels.
bool read_rows(png_structp png, int passes, png_uint_32 height, png_bytep first, std::size_t stride) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        png_bytep row = first;
        for (png_uint_32 y = 0; y < height; ++y, row += stride) png_read_row(png, row, nullptr);
    }
    return true;
}

class PngReader {
  public:
    explicit PngReader(ErrorSink& sink)
        : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, record_error, ignore_warning)),
          m_info(m_png != nullptr ? png_create_info_struct(m_png) : nullptr) {}
    ~PngReader() { png_destroy_read_struct(&m_png, m_info != nullptr ? &m_info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

  private:
    png_structp m_png;
    png_infop m_info;
};

constexpr std::size_t k_chunk_floor = 1u << 20;
constexpr std::size_t k_chunk_ceiling = 64u << 20;

// Where the first IDAT chunk starts once every chunk before it lies inside the bytes; none when one
// does not. libpng allocates an ancillary chunk's declared length before it finds that the data ends
// early, whatever its chunk limit says: a few bytes declaring a 400 MB text chunk would cost 400 MB
// per call. From the first IDAT on it reads in small pieces and stops once the image is whole, so
// the chunks after it are no concern here, and a file cut after its image data still decodes.
std::optional<std::size_t> first_image_data_within(std::span<const std::uint8_t> bytes) {
    std::size_t pos = k_signature.size();
    while (bytes.size() - pos >= 8) {
        if (std::memcmp(bytes.data() + pos + 4, "IDAT", 4) == 0) return pos;
        const std::uint64_t length = get_u32(bytes.data() + pos);
        if (length + 12 > bytes.size() - pos) return std::nullopt;
        pos += static_cast<std::size_t>(length) + 12;
    }
    return bytes.size();
}

// The bytes of the run of IDAT chunks from `pos` on that lie inside the file: all the compressed
// data the decoder can reach, since it ends the image data at the first chunk of another type.
std::uint64_t image_data_bytes_from(std::span<const std::uint8_t> bytes, std::size_t pos) {
    std::uint64_t total = 0;
    while (bytes.size() - pos >= 8 && std::memcmp(bytes.data() + pos + 4, "IDAT", 4) == 0) {
        const std::uint64_t length = get_u32(bytes.data() + pos);
        const std::uint64_t inside = std::min<std::uint64_t>(length, bytes.size() - pos - 8);
        total += inside;
        if (inside < length || bytes.size() - pos - 8 - length < 4) break;
        pos += static_cast<std::size_t>(length) + 12;
    }
    return total;
}

// The filtered image data that the zlib stream must hold: a filter byte and the packed pixels per
// row, of the seven reduced images for an interlaced file (an empty one has no rows).
std::uint64_t filtered_bytes(std::uint32_t width, std::uint32_t height, PngColorType type, std::uint8_t depth,
                             bool interlaced) {
    const auto rows_of = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
        if (w == 0 || h == 0) return 0;
        return h * (1 + *png_row_bytes(static_cast<std::uint32_t>(w), type, depth));
    };
    if (!interlaced) return rows_of(width, height);
    struct Pass {
        std::uint32_t x, y, dx, dy;
    };
    static constexpr Pass k_adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const Pass& p : k_adam7) {
        const std::uint64_t w = width > p.x ? (std::uint64_t{width} - p.x + p.dx - 1) / p.dx : 0;
        const std::uint64_t h = height > p.y ? (std::uint64_t{height} - p.y + p.dy - 1) / p.dy : 0;
        total += rows_of(w, h);
    }
    return total;
}

// Deflate writes at most 258 bytes for two bits (a length and a distance code of one bit each), so
// no zlib stream expands its input more than 1032 times.
constexpr std::uint64_t k_deflate_max_expansion = 1032;

// What libpng allocates for its rows besides the image: the row being read and the one before it,
// each a filter byte, the row at the full width rounded up to 8 pixels for the interlaced passes,
// a pixel's worth of slack and 48 bytes for alignment.
std::uint64_t decoder_row_buffers(std::uint32_t width, PngColorType type, std::uint8_t depth) {
    const std::uint64_t pixel_bits = std::uint64_t{channels_of(type)} * depth;
    const std::uint64_t widest = (std::uint64_t{width} + 7) / 8 * 8;
    return 2 * ((widest * pixel_bits + 7) / 8 + 1 + (pixel_bits + 7) / 8 + 48);
}

bool has_signature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= k_signature.size() &&
           std::equal(k_signature.begin(), k_signature.end(), bytes.begin());
}

// libpng on one file, set up to its first row: the header read, the memory limit and the amount of
// image data checked, the row buffers made. Decoding and checking then read the rows the same way,
// so that the check refuses exactly what the decode refuses, in the same words.
class RowDecoder {
  public:
    RowDecoder() : m_reader(m_sink) {}
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;

    std::expected<void, PngError> open(std::span<const std::uint8_t> bytes);
    // The rows as open describes them, into `first` and each next one `stride` bytes on.
    std::expected<void, PngError> read(png_bytep first, std::size_t stride);

    const HeaderInfo& header() const { return m_header; }
    std::uint64_t image_bytes() const { return std::uint64_t{m_header.row_bytes} * m_header.height; }
    // Where the first IDAT chunk starts, whether the image is interlaced, and the longest chunk
    // the decoder takes.
    std::size_t image_data_at() const { return m_image_data; }
    bool interlaced() const { return m_passes > 1; }
    std::size_t chunk_limit() const { return m_chunk_limit; }

  private:
    ErrorSink m_sink{};
    PngReader m_reader;
    ReadSource m_source{};
    HeaderInfo m_header{};
    int m_passes = 1;
    std::size_t m_image_data = 0;
    std::size_t m_chunk_limit = 0;
};

std::expected<void, PngError> RowDecoder::open(std::span<const std::uint8_t> bytes) {
    // Anything else is left to the decoder, whose own words say that it is no PNG.
    std::optional<std::size_t> image_data = bytes.size();
    if (has_signature(bytes)) {
        image_data = first_image_data_within(bytes);
        if (!image_data) return std::unexpected(PngError{"the PNG data ends early"});
    }
    if (m_reader.png() == nullptr || m_reader.info() == nullptr) {
        return std::unexpected(PngError{"the PNG decoder could not be created"});
    }
    // The decoder refuses by memory, not by side: a very wide but short image is fine.
    png_set_user_limits(m_reader.png(), k_max_side, k_max_side);
    // No compressed text or profile the program could use decompresses to more than this.
    m_chunk_limit = std::clamp<std::size_t>(bytes.size(), k_chunk_floor, k_chunk_ceiling);
    png_set_chunk_malloc_max(m_reader.png(), m_chunk_limit);
    m_source = ReadSource{bytes.data(), bytes.size(), 0};
    png_set_read_fn(m_reader.png(), &m_source, read_from_memory);

    if (!read_header(m_reader.png(), m_reader.info(), &m_header)) {
        return std::unexpected(PngError{m_sink.message});
    }
    const auto type = static_cast<PngColorType>(m_header.color_type);
    const auto depth = static_cast<std::uint8_t>(m_header.bit_depth);
    // No transformation is asked for, so the decoded rows have the PNG's own size.
    const auto row_bytes = png_row_bytes(m_header.width, type, depth);
    if (!row_bytes) {
        return std::unexpected(PngError{"the PNG header names an unknown pixel format"});
    }
    const std::uint64_t image = std::uint64_t{*row_bytes} * m_header.height;
    if (image > k_png_decode_limit_bytes) {
        return std::unexpected(
            PngError{fmt::format("the decoded {}x{} image needs {} bytes, more than the limit of {}",
                                 m_header.width, m_header.height, image, k_png_decode_limit_bytes)});
    }
    const std::uint64_t rows = decoder_row_buffers(m_header.width, type, depth);
    if (rows > k_png_row_buffers_limit_bytes) {
        return std::unexpected(PngError{
            fmt::format("the decoder's rows of the {}x{} image need {} bytes, more than their limit of {}",
                        m_header.width, m_header.height, rows, k_png_row_buffers_limit_bytes)});
    }
    // The header was read up to the first IDAT, so the chunks before it lie inside the bytes and
    // image_data is where libpng stands.
    const bool interlaced = png_get_interlace_type(m_reader.png(), m_reader.info()) != PNG_INTERLACE_NONE;
    const std::uint64_t compressed = image_data_bytes_from(bytes, *image_data);
    if (compressed * k_deflate_max_expansion <
        filtered_bytes(m_header.width, m_header.height, type, depth, interlaced)) {
        // What libpng says once the data runs out, said before a buffer is made for rows that
        // cannot come: a small file could otherwise cost the whole limit.
        return std::unexpected(PngError{"Not enough image data"});
    }
    if (!start_rows(m_reader.png(), m_reader.info(), &m_header, &m_passes)) {
        return std::unexpected(PngError{m_sink.message});
    }
    if (m_header.row_bytes != *row_bytes) {
        return std::unexpected(PngError{"the PNG decoder changed the row size"});
    }
    m_image_data = *image_data;
    return {};
}

std::expected<void, PngError> RowDecoder::read(png_bytep first, std::size_t stride) {
    if (!read_rows(m_reader.png(), m_passes, m_header.height, first, stride)) {
        return std::unexpected(PngError{m_sink.message});
    }
    return {};
}

std::expected<DecodedImage, PngError> decode(std::span<const std::uint8_t> bytes) {
    RowDecoder decoder;
    if (auto opened = decoder.open(bytes); !opened) return std::unexpected(std::move(opened.error()));
    const HeaderInfo& header = decoder.header();

    DecodedImage image;
    image.width = header.width;
    image.height = header.height;
    image.color_type = static_cast<PngColorType>(header.color_type);
    image.bit_depth = static_cast<std::uint8_t>(header.bit_depth);
    image.row_bytes = header.row_bytes;
    try {
        image.pixels = std::vector<std::uint8_t>(static_cast<std::size_t>(decoder.image_bytes()));
    } catch (const std::bad_alloc&) {
        return std::unexpected(PngError{"out of memory while decoding the PNG"});
    }
    if (auto read = decoder.read(image.pixels.data(), header.row_bytes); !read) {
        return std::unexpected(std::move(read.error()));
    }

    if (image.color_type == PngColorType::Palette) {
        // Entries past what the bit depth can index are unreachable; dropping them keeps the image
        // one that PNG allows, so a crop can be written again.
        const int reachable = std::min(header.palette_entries, 1 << image.bit_depth);
        for (int i = 0; i < reachable; ++i) {
            image.palette.push_back(header.palette[i].red);
            image.palette.push_back(header.palette[i].green);
            image.palette.push_back(header.palette[i].blue);
        }
        if (header.palette_alpha != nullptr) {
            image.palette_alpha.assign(header.palette_alpha,
                                       header.palette_alpha + std::min(header.alpha_entries, reachable));
        }
    } else if (header.transparent_color != nullptr &&
               (image.color_type == PngColorType::Gray || image.color_type == PngColorType::Rgb)) {
        const auto& c = *header.transparent_color;
        image.transparent_color = image.color_type == PngColorType::Gray
                                      ? std::array<std::uint16_t, 3>{c.gray, 0, 0}
                                      : std::array<std::uint16_t, 3>{c.red, c.green, c.blue};
    }
    return image;
}

// --- pixel access ----------------------------------------------------------------------------------

// Sample number index of a row (channel by channel, pixel by pixel) at the image's bit depth.
std::uint16_t sample(const std::uint8_t* row, std::size_t index, std::uint8_t depth) {
    switch (depth) {
        case 16:
            return static_cast<std::uint16_t>((row[2 * index] << 8) | row[2 * index + 1]);
        case 8:
            return row[index];
        default: {
            const std::size_t bit = index * depth;
            const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
            return static_cast<std::uint16_t>((row[bit / 8] >> shift) & ((1u << depth) - 1));
        }
    }
}

std::uint8_t to_8bit(std::uint16_t value, std::uint8_t depth) {
    if (depth == 16) {
        return static_cast<std::uint8_t>((std::uint32_t{value} + 128) / 257);
    }
    if (depth == 8) {
        return static_cast<std::uint8_t>(value);
    }
    return static_cast<std::uint8_t>(value * 255u / ((1u << depth) - 1));
}

RgbaImage convert_to_rgba8(const DecodedImage& image) {
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(std::size_t{image.width} * image.height * 4);
    const std::uint8_t depth = image.bit_depth;
    const std::size_t palette_entries = image.palette.size() / 3;
    std::uint8_t* dst = out.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.row_bytes;
        for (std::uint32_t x = 0; x < image.width; ++x, dst += 4) {
            switch (image.color_type) {
                case PngColorType::Gray: {
                    const std::uint16_t v = sample(row, x, depth);
                    dst[0] = dst[1] = dst[2] = to_8bit(v, depth);
                    dst[3] = image.transparent_color && (*image.transparent_color)[0] == v ? 0 : 255;
                    break;
                }
                case PngColorType::GrayAlpha:
                    dst[0] = dst[1] = dst[2] = to_8bit(sample(row, 2 * std::size_t{x}, depth), depth);
                    dst[3] = to_8bit(sample(row, 2 * std::size_t{x} + 1, depth), depth);
                    break;
                case PngColorType::Rgb: {
                    const std::uint16_t r = sample(row, 3 * std::size_t{x}, depth);
                    const std::uint16_t g = sample(row, 3 * std::size_t{x} + 1, depth);
                    const std::uint16_t b = sample(row, 3 * std::size_t{x} + 2, depth);
                    dst[0] = to_8bit(r, depth);
                    dst[1] = to_8bit(g, depth);
                    dst[2] = to_8bit(b, depth);
                    const bool transparent = image.transparent_color && (*image.transparent_color)[0] == r &&
                                             (*image.transparent_color)[1] == g &&
                                             (*image.transparent_color)[2] == b;
                    dst[3] = transparent ? 0 : 255;
                    break;
                }
                case PngColorType::Rgba:
                    for (std::size_t c = 0; c < 4; ++c) {
                        dst[c] = to_8bit(sample(row, 4 * std::size_t{x} + c, depth), depth);
                    }
                    break;
                case PngColorType::Palette: {
                    const std::uint16_t index = sample(row, x, depth);
                    // An index past the palette shows as opaque black, as libpng's own expansion does.
                    if (index < palette_entries) {
                        std::memcpy(dst, image.palette.data() + 3 * std::size_t{index}, 3);
                    } else {
                        dst[0] = dst[1] = dst[2] = 0;
                    }
                    dst[3] = index < image.palette_alpha.size() ? image.palette_alpha[index] : 255;
                    break;
                }
            }
        }
    }
    return out;
}

// Copies pixels [x, x + width) of a row; sub-byte pixels are moved bit by bit.
void copy_pixels(const std::uint8_t* src, std::uint32_t x, std::uint32_t width, std::size_t pixel_bits,
                 std::uint8_t* dst) {
    if (pixel_bits % 8 == 0) {
        const std::size_t pixel_bytes = pixel_bits / 8;
        std::memcpy(dst, src + std::size_t{x} * pixel_bytes, std::size_t{width} * pixel_bytes);
        return;
    }
    const auto depth = static_cast<std::uint8_t>(pixel_bits);
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint16_t value = sample(src, std::size_t{x} + i, depth);
        const std::size_t bit = std::size_t{i} * depth;
        dst[bit / 8] = static_cast<std::uint8_t>(dst[bit / 8] | (value << (8 - depth - bit % 8)));
    }
}

PngRows rows_of(const DecodedImage& image) {
    PngRows rows;
    rows.width = image.width;
    rows.height = image.height;
    rows.color_type = image.color_type;
    rows.bit_depth = image.bit_depth;
    rows.row_bytes = image.row_bytes;
    rows.data = image.pixels;
    rows.palette = image.palette;
    rows.palette_alpha = image.palette_alpha;
    rows.transparent_color = image.transparent_color;
    return rows;
}

}  // namespace

namespace {

bool is_chunk_letter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One chunk's frame: its data length and type letters, once both lie inside the bytes.
struct ChunkFrame {
    std::uint32_t length;
    const std::uint8_t* type;
};

std::optional<ChunkFrame> chunk_frame_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
    if (bytes.size() - pos < 8) return std::nullopt;
    const std::uint8_t* chunk = bytes.data() + pos;
    const std::uint32_t length = get_u32(chunk);
    if (length > 0x7fffffffu) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        if (!is_chunk_letter(chunk[4 + i])) return std::nullopt;
    }
    return ChunkFrame{length, chunk + 4};
}

bool is_critical(const ChunkFrame& frame) {
    return frame.type[0] >= 'A' && frame.type[0] <= 'Z';
}

bool is_type(const ChunkFrame& frame, const char* type) {
    return std::memcmp(frame.type, type, 4) == 0;
}

// Whether the chunk's data and CRC lie inside the bytes, and for a critical chunk whether its CRC is
// right: the decoder skips an ancillary chunk with a wrong CRC and refuses a critical one.
bool chunk_is_whole(std::span<const std::uint8_t> bytes, std::size_t pos, const ChunkFrame& frame) {
    if (bytes.size() - pos - 8 < std::uint64_t{frame.length} + 4) return false;
    return !is_critical(frame) ||
           crc32_z(0, frame.type, 4 + std::size_t{frame.length}) == get_u32(frame.type + 4 + frame.length);
}

// Whether the chunks after IHDR up to the first IDAT are whole, the critical ones with their CRCs
// right, and in an order the decoder takes: no second IHDR, no IEND, no critical chunk it does not
// know, and the palette that an indexed image needs.
bool chunks_before_image_data_are_sound(std::span<const std::uint8_t> bytes, std::size_t pos,
                                        std::uint8_t color_type) {
    bool palette = false;
    for (;;) {
        const auto frame = chunk_frame_at(bytes, pos);
        if (!frame) return false;
        if (is_type(*frame, "IDAT")) return color_type != 3 || palette;
        if (!chunk_is_whole(bytes, pos, *frame)) return false;
        if (is_type(*frame, "PLTE")) {
            palette = true;
        } else if (is_critical(*frame)) {
            return false;
        }
        pos += 8 + std::size_t{frame->length} + 4;
    }
}

// Whether the image data from the first IDAT on is, beyond doubt, what the decoder reads to the
// end: the IDAT chunks whole with their CRCs right and no longer than the decoder takes, one zlib
// stream in them, opened as libpng opens it, that inflates to exactly the rows of the image, each
// with a filter byte the decoder knows, and ends with its checksum right where a chunk ends. This
// is zlib, the decoder's own inflater, without libpng's unfiltering, which costs as much again as
// the inflating (the Paeth filter most). An interlaced image, or anything short of this, is left
// to the decoder itself, whose verdict and words are the answer.
bool image_data_inflates_to_its_rows(std::span<const std::uint8_t> bytes, std::size_t pos,
                                     std::size_t row_bytes, std::uint32_t height, std::size_t chunk_limit) {
    struct Inflater {
        z_stream stream{};
        bool ready = false;
        ~Inflater() {
            if (ready) inflateEnd(&stream);
        }
    } inflater;
    // Window bits 0: the window that the stream's header names, as libpng asks zlib for it.
    if (inflateInit2(&inflater.stream, 0) != Z_OK) return false;
    inflater.ready = true;
    z_stream& z = inflater.stream;

    const std::uint64_t row_with_filter = std::uint64_t{row_bytes} + 1;
    const std::uint64_t total = row_with_filter * height;
    std::uint64_t produced = 0;
    std::uint64_t next_filter = 0;  // where the next row's filter byte lies in the inflated bytes
    std::vector<std::uint8_t> out(256 * 1024);
    bool first = true;
    for (;;) {
        const auto frame = chunk_frame_at(bytes, pos);
        if (!frame || !is_type(*frame, "IDAT") || frame->length > chunk_limit ||
            !chunk_is_whole(bytes, pos, *frame))
            return false;
        const std::uint8_t* data = frame->type + 4;
        // libpng's own check of the window before zlib's.
        if (first && (frame->length == 0 || (data[0] >> 4) > 7)) return false;
        first = false;
        // zlib takes at most 4 GiB at a time; a chunk holds at most 2 GiB.
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = frame->length;
        while (z.avail_in > 0) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            const std::size_t got = out.size() - z.avail_out;
            if (got > total - produced) return false;
            for (; next_filter < produced + got; next_filter += row_with_filter) {
                if (out[static_cast<std::size_t>(next_filter - produced)] > 4) return false;
            }
            produced += got;
            if (result == Z_STREAM_END) return produced == total && z.avail_in == 0;
            if (result != Z_OK) return false;
        }
        pos += 8 + std::size_t{frame->length} + 4;
    }
}

// IHDR must be the first chunk (8 + 25 bytes after the signature).
constexpr std::size_t k_header_end = 8 + 8 + 13 + 4;

// The size in the header of a PNG whose chunks up to its image data are whole and sound.
std::optional<ImageSize> sound_header_size(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < k_header_end || !has_signature(bytes)) {
        return std::nullopt;
    }
    const std::uint8_t* chunk = bytes.data() + 8;
    if (get_u32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    if (crc32_z(0, chunk + 4, 4 + 13) != get_u32(chunk + 8 + 13)) {
        return std::nullopt;
    }
    const std::uint8_t* fields = chunk + 8;
    const std::uint32_t width = get_u32(fields);
    const std::uint32_t height = get_u32(fields + 4);
    const auto bit_depth = fields[8];
    const auto color_type = fields[9];
    const bool known_type =
        color_type == 0 || color_type == 2 || color_type == 3 || color_type == 4 || color_type == 6;
    if (width == 0 || height == 0 || width > k_max_side || height > k_max_side || !known_type ||
        !png_row_bytes(width, static_cast<PngColorType>(color_type), bit_depth) || fields[10] != 0 ||
        fields[11] != 0 || fields[12] > 1) {
        return std::nullopt;
    }
    // A file cut off or damaged before its image data has no image, whatever its header says.
    if (!chunks_before_image_data_are_sound(bytes, k_header_end, color_type)) return std::nullopt;
    return ImageSize{width, height};
}

}  // namespace

std::optional<ImageSize> png_size(std::span<const std::uint8_t> bytes) {
    return sound_header_size(bytes);
}

std::expected<ImageSize, PngError> check_png(std::span<const std::uint8_t> bytes) {
    RowDecoder decoder;
    if (auto opened = decoder.open(bytes); !opened) return std::unexpected(std::move(opened.error()));
    const ImageSize size{decoder.header().width, decoder.header().height};
    if (!decoder.interlaced() &&
        image_data_inflates_to_its_rows(bytes, decoder.image_data_at(), decoder.header().row_bytes,
                                        decoder.header().height, decoder.chunk_limit()))
        return size;
    // The decoder's own reading of every row, into one row that it reuses, judges the rest.
    std::vector<std::uint8_t> row;
    try {
        row.resize(decoder.header().row_bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(PngError{"out of memory while decoding the PNG"});
    }
    if (auto read = decoder.read(row.data(), 0); !read) return std::unexpected(std::move(read.error()));
    return size;
}

std::expected<DecodedImage, PngError> decode_png(std::span<const std::uint8_t> bytes) {
    return decode(bytes);
}

std::expected<RgbaImage, PngError> decode_png_rgba8(std::span<const std::uint8_t> bytes) {
    auto image = decode(bytes);
    if (!image) {
        return std::unexpected(std::move(image.error()));
    }
    try {
        if (image->color_type == PngColorType::Rgba && image->bit_depth == 8) {
            return RgbaImage{image->width, image->height, std::move(image->pixels)};
        }
        return convert_to_rgba8(*image);
    } catch (const std::bad_alloc&) {
        return std::unexpected(PngError{"out of memory while converting the PNG to RGBA"});
    }
}

std::expected<std::vector<std::uint8_t>, PngError> encode_png(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba) {
    if (std::uint64_t{width} * height * 4 != rgba.size()) {
        return std::unexpected(
            PngError{fmt::format("the pixel buffer holds {} bytes, not the {} of a {}x{} RGBA image",
                                 rgba.size(), std::uint64_t{width} * height * 4, width, height)});
    }
    PngRows rows;
    rows.width = width;
    rows.height = height;
    rows.color_type = PngColorType::Rgba;
    rows.bit_depth = 8;
    rows.row_bytes = std::size_t{width} * 4;
    rows.data = rgba;
    return write_png(rows, PngEncodeSettings{});
}

std::expected<std::vector<std::uint8_t>, PngError> encode_png(const RgbaImage& image) {
    return encode_png(image.width, image.height, image.pixels);
}

std::expected<std::vector<std::uint8_t>, PngError> encode_decoded_png(const DecodedImage& image) {
    return write_png(rows_of(image), PngEncodeSettings{});
}

std::expected<std::vector<std::uint8_t>, PngError> crop_png(std::span<const std::uint8_t> bytes,
                                                            const PixelRect& rect) {
    auto decoded = decode(bytes);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    const DecodedImage& source = *decoded;
    const auto clipped = clip_rect(rect, source.width, source.height);
    if (!clipped || *clipped != rect) {
        return std::unexpected(PngError{fmt::format("region {} is outside the {}x{} image", debug_text(rect),
                                                    source.width, source.height)});
    }
    try {
        DecodedImage cut;
        cut.width = rect.width;
        cut.height = rect.height;
        cut.color_type = source.color_type;
        cut.bit_depth = source.bit_depth;
        cut.row_bytes = *png_row_bytes(rect.width, source.color_type, source.bit_depth);
        cut.pixels.assign(cut.row_bytes * rect.height, 0);
        cut.palette = source.palette;
        cut.palette_alpha = source.palette_alpha;
        cut.transparent_color = source.transparent_color;
        const std::size_t pixel_bits = std::size_t{channels_of(source.color_type)} * source.bit_depth;
        const auto left = static_cast<std::uint32_t>(rect.x);
        const auto top = static_cast<std::uint32_t>(rect.y);
        for (std::uint32_t y = 0; y < rect.height; ++y) {
            copy_pixels(source.pixels.data() + std::size_t{top + y} * source.row_bytes, left, rect.width,
                        pixel_bits, cut.pixels.data() + std::size_t{y} * cut.row_bytes);
        }
        return write_png(rows_of(cut), PngEncodeSettings{});
    } catch (const std::bad_alloc&) {
        return std::unexpected(PngError{"out of memory while cropping the PNG"});
    }
}

}  // namespace tavelmorn
