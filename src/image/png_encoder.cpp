/*
 * Turns a pixel buffer into a complete PNG held in memory, compressing horizontal stripes of the
 * image on several threads when asked to. write_png checks its input first, divides the rows into
 * stripes, has them filtered and deflated independently, then joins the results in row order into
 * one zlib stream spread over IDAT chunks. Threads share the input rows read-only, and each stripe
 * is filled by a single thread, so the stripes need no lock. Workers report failure through the
 * stripe's error text, which write_png turns into a PngError once all threads have been joined.
 * The joining works because stripes hold raw deflate data ending on byte boundaries and carry
 * their own Adler-32 checksums, which can be combined afterwards.
 */
#include "image/png_encoder.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace tavelmorn {

namespace {

constexpr std::array<std::uint8_t, 8> k_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest width or height PNG permits, 2^31 - 1; check_rows enforces it, so row numbers fit in
// 32 bits.
constexpr std::uint32_t k_max_side = 2147483647u;
// A deflate window: the most history a stripe can borrow from the one before it.
constexpr std::size_t k_window_bytes = 32768;
// The most bytes handed to one zlib call, and the largest IDAT chunk written.
constexpr std::size_t k_max_zlib_step = std::size_t{1} << 30;
// Rows are filtered into a buffer of about this size before each deflate call.
constexpr std::size_t k_batch_bytes = std::size_t{256} << 10;

// The values are the filter bytes PNG stores in front of each row. RowFilter also uses them as row
// indices into its scratch buffer, so they must stay consecutive from zero.
enum class FilterType : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// PNG permits only these pairs of colour type and depth. A colour type outside the enumerators
// falls through the switch and is refused.
bool depth_allowed(PngColorType type, std::uint8_t depth) {
    switch (type) {
        case PngColorType::Gray:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case PngColorType::Palette:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case PngColorType::Rgb:
        case PngColorType::GrayAlpha:
        case PngColorType::Rgba:
            return depth == 8 || depth == 16;
    }
    return false;
}

// PNG stores integers with the high byte first, so a length of 13 becomes 00 00 00 0D. The caller
// provides four writable bytes.
void put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// Residuals are summed as signed bytes, the usual measure of how well a filter predicts a row.
std::uint64_t residual_sum(const std::uint8_t* row, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t b = row[i];
        // A byte of 128 or more stands for a negative residual: 250 means -6 and adds 6, while 6
        // also adds 6.
        sum += b < 128 ? b : 256 - b;
    }
    return sum;
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. With a=100,
// b=50, c=60 the estimate is 90, the distances are 10, 40 and 30, and a wins. Ties must go to a,
// then b, then c, because a decoder repeats this choice to undo the filter.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int{a} + int{b} - int{c};
    const int pa = std::abs(p - int{a});
    const int pb = std::abs(p - int{b});
    const int pc = std::abs(p - int{c});
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

// prev is the unfiltered row above, or the zero row for the first row of the image.
void apply_filter(FilterType type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                  std::size_t bpp, std::uint8_t* out) {
    // Every predictor reads unfiltered bytes from cur and prev, not from out, so rows can be
    // filtered in any order. Differences wrap modulo 256, which a decoder reverses by adding: 5 -
    // 10 is stored as 251, and 251 + 10 gives 5 again.
    switch (type) {
        case FilterType::None:
            std::memcpy(out, cur, n);
            return;
        case FilterType::Sub:
            // The first bpp bytes have no pixel to their left; PNG counts that neighbour as zero,
            // so they are copied unchanged.
            for (std::size_t i = 0; i < std::min(bpp, n); ++i) {
                out[i] = cur[i];
            }
            for (std::size_t i = bpp; i < n; ++i) {
                out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
            }
            return;
        case FilterType::Up:
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
            }
            return;
        case FilterType::Average:
            for (std::size_t i = 0; i < std::min(bpp, n); ++i) {
                out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
            }
            for (std::size_t i = bpp; i < n; ++i) {
                // The sum is taken wider than a byte so its carry survives the halving: 200 and
                // 100 average to 150.
                out[i] = static_cast<std::uint8_t>(cur[i] - ((unsigned{cur[i - bpp]} + prev[i]) >> 1));
            }
            return;
        case FilterType::Paeth:
            // With left and upper left both zero, the Paeth predictor always comes out as the byte
            // above, so these leading bytes need no call to paeth.
            for (std::size_t i = 0; i < std::min(bpp, n); ++i) {
                out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
            }
            for (std::size_t i = bpp; i < n; ++i) {
                out[i] = static_cast<std::uint8_t>(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
            }
            return;
    }
}

// Filters rows of one image into the PNG's filtered form (one filter byte, then the row).
class RowFilter {
  public:
    // Keeps a reference to rows, which must therefore outlive the filter. The distance to the left
    // neighbour is counted in whole bytes and is at least 1: 16-bit RGB gives 6, while 1-bit gray
    // gives 0 and is raised to 1. Adaptive needs five scratch rows, one for each filter type.
    // Since filter writes to that scratch space, one object must not be shared between threads.
    RowFilter(const PngRows& rows, PngFilterChoice choice)
        : m_rows(rows),
          m_choice(choice),
          m_zero_row(rows.row_bytes, 0),
          m_bpp(std::max<std::size_t>(1, std::size_t{channels_of(rows.color_type)} * rows.bit_depth / 8)) {
        if (choice == PngFilterChoice::Adaptive) {
            m_scratch.resize(rows.row_bytes * 5);
        }
    }

    // Writes the filtered form of row y (1 + row_bytes bytes) to out.
    void filter(std::uint32_t y, std::uint8_t* out) {
        const std::size_t n = m_rows.row_bytes;
        const std::uint8_t* cur = m_rows.data.data() + std::size_t{y} * n;
        // The row above comes from the whole image, even when it belongs to the previous stripe.
        // The filtered bytes therefore don't depend on where the image is cut, which the
        // dictionary in compress_stripe relies on.
        const std::uint8_t* prev = y == 0 ? m_zero_row.data() : cur - n;
        FilterType type = FilterType::None;
        switch (m_choice) {
            case PngFilterChoice::None:
                type = FilterType::None;
                break;
            case PngFilterChoice::Sub:
                type = FilterType::Sub;
                break;
            case PngFilterChoice::Up:
                type = FilterType::Up;
                break;
            case PngFilterChoice::Paeth:
                type = FilterType::Paeth;
                break;
            case PngFilterChoice::AdaptiveFast:
                type = pick_fast(cur, prev);
                break;
            case PngFilterChoice::Adaptive:
                type = pick(cur, prev);
                out[0] = static_cast<std::uint8_t>(type);
                // pick has already produced this row while measuring it, so the winning candidate
                // is copied instead of being filtered again.
                std::memcpy(out + 1, m_scratch.data() + static_cast<std::size_t>(type) * n, n);
                return;
        }
        out[0] = static_cast<std::uint8_t>(type);
        apply_filter(type, cur, prev, n, m_bpp, out + 1);
    }

  private:
    // None, Sub or Up by the smallest residual sum, measured in one pass without storing candidates.
    FilterType pick_fast(const std::uint8_t* cur, const std::uint8_t* prev) const {
        const std::size_t n = m_rows.row_bytes;
        const std::size_t lead = std::min(m_bpp, n);
        std::uint64_t none = 0;
        std::uint64_t sub = 0;
        std::uint64_t up = 0;
        auto magnitude = [](unsigned b) { return b < 128 ? b : 256 - b; };
        for (std::size_t i = 0; i < lead; ++i) {
            none += magnitude(cur[i]);
            // The cast wraps the difference to a byte before it is measured; without it a negative
            // difference would become a huge unsigned number.
            up += magnitude(static_cast<std::uint8_t>(cur[i] - prev[i]));
        }
        // Sub leaves the leading bytes unchanged, so its sum starts from the same value as that of
        // None.
        sub = none;
        for (std::size_t i = lead; i < n; ++i) {
            none += magnitude(cur[i]);
            sub += magnitude(static_cast<std::uint8_t>(cur[i] - cur[i - m_bpp]));
            up += magnitude(static_cast<std::uint8_t>(cur[i] - prev[i]));
        }
        // Ties prefer None, then Sub, then Up.
        if (none <= sub && none <= up) {
            return FilterType::None;
        }
        return sub <= up ? FilterType::Sub : FilterType::Up;
    }

    // Filters the row with each candidate type into its own scratch row and returns the type with
    // the smallest residual sum. The strict comparison keeps the lower-numbered type on a tie. The
    // caller reads the winner from m_scratch, so the candidates must stay there until it has
    // copied the row.
    FilterType pick(const std::uint8_t* cur, const std::uint8_t* prev) {
        const std::size_t n = m_rows.row_bytes;
        const int last = m_choice == PngFilterChoice::Adaptive ? 4 : 2;
        FilterType best = FilterType::None;
        std::uint64_t best_sum = std::numeric_limits<std::uint64_t>::max();
        for (int t = 0; t <= last; ++t) {
            const auto type = static_cast<FilterType>(t);
            std::uint8_t* candidate = m_scratch.data() + static_cast<std::size_t>(t) * n;
            apply_filter(type, cur, prev, n, m_bpp, candidate);
            const std::uint64_t sum = residual_sum(candidate, n);
            if (sum < best_sum) {
                best_sum = sum;
                best = type;
            }
        }
        return best;
    }

    const PngRows& m_rows;
    PngFilterChoice m_choice;
    // Stands in for the missing row above row 0, which PNG defines as all zeros.
    std::vector<std::uint8_t> m_zero_row;
    std::vector<std::uint8_t> m_scratch;
    std::size_t m_bpp;
};

// One stripe's compressed bytes: a raw deflate stream ending on a byte boundary (sync flush),
// or with the final block for the last stripe.
struct Stripe {
    std::uint32_t first_row = 0;
    // One past the stripe's last row; the next stripe starts here.
    std::uint32_t end_row = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    // Checksum of the filtered bytes before compression. Together with raw_size it lets write_png
    // compute the checksum of the whole stream without reading the rows again.
    uLong adler = 1;
    std::uint64_t raw_size = 0;
    // Empty on success. Otherwise the contents of bytes must not be used.
    std::string error;
};

// Feeds len bytes to deflate, growing nothing: out has room for the whole bound of the stripe.
bool deflate_bytes(z_stream& stream, const std::uint8_t* in, std::size_t len, int flush, Stripe& stripe,
                   std::size_t capacity) {
    for (;;) {
        const std::size_t step = std::min(len, k_max_zlib_step);
        // Only the last step carries the caller's flush mode; flushing or finishing earlier would
        // end the block or the stream before all input had been given.
        const bool last_step = step == len;
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = static_cast<uInt>(step);
        do {
            const std::size_t room = std::min(capacity - stripe.size, k_max_zlib_step);
            if (room == 0) {
                stripe.error = "compressed data exceeded its bound";
                return false;
            }
            stream.next_out = stripe.bytes.get() + stripe.size;
            stream.avail_out = static_cast<uInt>(room);
            const int result = deflate(&stream, last_step ? flush : Z_NO_FLUSH);
            // What deflate produced is the room offered minus the room left, so size always marks
            // where the next output goes.
            stripe.size += room - stream.avail_out;
            if (result == Z_STREAM_END) {
                return true;
            }
            // Z_BUF_ERROR means that no progress was possible, not that the stream is broken. It
            // can occur when the previous call finished its work just as it filled the output, and
            // the loop then ends because avail_out is no longer zero.
            if (result != Z_OK && result != Z_BUF_ERROR) {
                stripe.error = fmt::format("zlib error {}", result);
                return false;
            }
        } while (stream.avail_in > 0 || stream.avail_out == 0);
        in += step;
        len -= step;
        if (last_step) {
            return true;
        }
    }
}

// The two bytes that open a zlib stream: 32 KiB window, deflate, the level's class, check bits.
std::array<std::uint8_t, 2> zlib_header(int level) {
    const unsigned cmf = 0x78;
    // The level class is informative and does not affect decoding.
    const unsigned flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = flevel << 6;
    // The two bytes, read as one big-endian number, must be a multiple of 31. Level 6 gives
    // 0x7880, or 30848, with remainder 3; adding 28 makes the second byte 0x9C. The addition is at
    // most 31, so it stays within the low five bits and leaves the level class alone.
    flg += 31 - ((cmf * 256 + flg) % 31);
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

// Filters and deflates the rows from first_row up to end_row into stripe, whose row range the
// caller has set. Only the stripe marked last closes the deflate stream. On failure it sets
// stripe.error and returns.
void compress_stripe(const PngRows& rows, const PngEncodeSettings& settings, bool last, Stripe& stripe) {
    const std::size_t filtered_row = rows.row_bytes + 1;
    RowFilter filter(rows, settings.filter);
    z_stream stream{};
    // Negative window bits request raw deflate without zlib's own header and trailer, which could
    // not appear in the middle of the joined stream.
    if (deflateInit2(&stream, settings.zlib_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        stripe.error = "zlib could not be initialised";
        return;
    }
    // Releases zlib's state on every way out from here, including a bad_alloc thrown by the
    // allocations below. It is declared after the successful initialisation, so it never runs for
    // a stream that failed to start.
    struct StreamEnd {
        z_stream& stream;
        ~StreamEnd() { deflateEnd(&stream); }
    } stream_end{stream};

    // Rows wider than the batch size still go one at a time. With 4001 filtered bytes per row a
    // batch holds 65 rows.
    const std::size_t rows_per_batch = std::max<std::size_t>(1, k_batch_bytes / filtered_row);
    std::vector<std::uint8_t> batch(std::min<std::size_t>(rows_per_batch, stripe.end_row - stripe.first_row) *
                                    filtered_row);

    // The previous stripe's last window of filtered bytes primes this one, so that cutting the image
    // into stripes costs almost no compression.
    if (stripe.first_row > 0) {
        // Rounds up to whole rows: 4001-byte rows need 9 of them, 36009 bytes, of which the last
        // 32768 are kept. Near the top of the image fewer rows may exist, and then all of them are
        // used.
        const std::size_t rows_back = (k_window_bytes + filtered_row - 1) / filtered_row;
        const std::uint32_t from =
            stripe.first_row - static_cast<std::uint32_t>(std::min<std::size_t>(rows_back, stripe.first_row));
        std::vector<std::uint8_t> history((stripe.first_row - from) * filtered_row);
        for (std::uint32_t y = from; y < stripe.first_row; ++y) {
            // The history must match the previous stripe's filtered bytes exactly, since a decoder
            // resolves back-references against its real output. Filtering the rows again yields
            // the same bytes without waiting for the thread that handles that stripe.
            filter.filter(y, history.data() + (y - from) * filtered_row);
        }
        const std::size_t keep = std::min(history.size(), k_window_bytes);
        if (deflateSetDictionary(&stream, history.data() + history.size() - keep, static_cast<uInt>(keep)) !=
            Z_OK) {
            stripe.error = "zlib refused the stripe dictionary";
            return;
        }
    }

    stripe.raw_size = std::uint64_t{stripe.end_row - stripe.first_row} * filtered_row;
    // Room for the whole result is reserved up front, as deflate_bytes does not enlarge the
    // buffer. write_png also counts on the slack here when it puts the four checksum bytes behind
    // the last stripe.
    const std::size_t capacity = deflateBound(&stream, static_cast<uLong>(stripe.raw_size)) +
                                 64;  // flush marker, zlib header and trailer
    stripe.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    stripe.adler = adler32(0, nullptr, 0);
    // The zlib header belongs at the start of the joined stream, so the first stripe alone writes
    // it. It is not part of the checksum, which covers uncompressed data.
    if (stripe.first_row == 0) {
        const auto header = zlib_header(settings.zlib_level);
        std::memcpy(stripe.bytes.get(), header.data(), header.size());
        stripe.size = header.size();
    }

    for (std::uint32_t y = stripe.first_row; y < stripe.end_row;) {
        const std::uint32_t batch_end = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(stripe.end_row, std::uint64_t{y} + rows_per_batch));
        const std::size_t len = std::size_t{batch_end - y} * filtered_row;
        for (std::uint32_t r = y; r < batch_end; ++r) {
            filter.filter(r, batch.data() + (r - y) * filtered_row);
        }
        stripe.adler = adler32_z(stripe.adler, batch.data(), len);
        const bool final_batch = batch_end == stripe.end_row;
        // A sync flush pads the output to a byte boundary without marking a final block, so the
        // next stripe's bytes can follow directly. Z_FINISH writes the final block, and batches
        // before the end let zlib buffer freely for better compression.
        const int flush = final_batch ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        if (!deflate_bytes(stream, batch.data(), len, flush, stripe, capacity)) {
            return;
        }
        y = batch_end;
    }
}

void compress_stripes(const PngRows& rows, const PngEncodeSettings& settings, std::vector<Stripe>& stripes) {
    // Hands out each stripe index once, whichever thread asks, so no two threads write the same
    // Stripe. The vector must not be resized while they run.
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t i = next.fetch_add(1); i < stripes.size(); i = next.fetch_add(1)) {
            try {
                compress_stripe(rows, settings, i + 1 == stripes.size(), stripes[i]);
            } catch (const std::bad_alloc&) {
                stripes[i].error = "out of memory";
            }
        }
    };
    std::vector<std::thread> helpers;
    if (settings.threading == PngThreading::Parallel && stripes.size() > 1) {
        // hardware_concurrency may return 0 when the count is unknown. The calling thread also
        // works, hence one helper fewer: 8 cores and 5 stripes give 4 helpers.
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t wanted = std::min(cores, stripes.size()) - 1;
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer helpers only make the encoding slower; the caller's thread still works
            }
        }
    }
    // The caller takes stripes as well, so the work gets done even if no helper could be started.
    work();
    for (auto& helper : helpers) {
        // The helpers use local variables by reference, so they must finish before this function
        // returns. Joining also makes their results visible to the caller.
        helper.join();
    }
}

// Appends length, type, data and CRC; the 12 extra bytes are the three four-byte fields around the
// data. The length counts the data alone, while the CRC covers type and data but not the length.
// data may be null when len is 0, as for IEND.
void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
                  std::size_t len) {
    const std::size_t at = out.size();
    out.resize(at + 12 + len);
    put_u32(out.data() + at, static_cast<std::uint32_t>(len));
    std::memcpy(out.data() + at + 4, type, 4);
    if (len > 0) {
        std::memcpy(out.data() + at + 8, data, len);
    }
    const uLong crc = crc32_z(0, out.data() + at + 4, len + 4);
    put_u32(out.data() + at + 8 + len, static_cast<std::uint32_t>(crc));
}

// Returns a message for the first mismatch found, or nothing if the rows can be written. Later
// code depends on what holds afterwards: nonzero sides, a valid depth and a buffer of exactly
// height rows.
std::optional<std::string> check_rows(const PngRows& rows) {
    if (rows.width == 0 || rows.height == 0 || rows.width > k_max_side || rows.height > k_max_side) {
        return fmt::format("a PNG image cannot be {}x{} pixels", rows.width, rows.height);
    }
    const auto row_bytes = png_row_bytes(rows.width, rows.color_type, rows.bit_depth);
    if (!row_bytes) {
        return fmt::format("PNG has no colour type {} with bit depth {}", static_cast<int>(rows.color_type),
                           rows.bit_depth);
    }
    // Dividing the buffer size avoids a product of row size and height that could overflow. The
    // divisor is not zero, because the width was checked above and every allowed depth is at least
    // 1.
    if (rows.row_bytes != *row_bytes || rows.data.size() / *row_bytes != rows.height ||
        rows.data.size() % *row_bytes != 0) {
        return fmt::format("the pixel buffer holds {} bytes, not the {} of a {}x{} image", rows.data.size(),
                           static_cast<std::uint64_t>(*row_bytes) * rows.height, rows.width, rows.height);
    }
    if (rows.color_type == PngColorType::Palette) {
        const std::size_t entries = rows.palette.size() / 3;
        // The indices limit the palette: a 4-bit image can address 16 entries, so at most 48
        // bytes.
        if (rows.palette.size() % 3 != 0 || entries == 0 || entries > (std::size_t{1} << rows.bit_depth)) {
            return fmt::format("a palette of {} bytes does not fit a {}-bit palette image",
                               rows.palette.size(), rows.bit_depth);
        }
        // Fewer alpha entries than colours are fine, since PNG treats the remaining colours as
        // opaque.
        if (rows.palette_alpha.size() > entries || rows.transparent_color) {
            return std::string("the transparency entries do not fit the palette");
        }
    } else {
        if (!rows.palette.empty() || !rows.palette_alpha.empty()) {
            return std::string("only a palette image has a palette");
        }
        const bool has_alpha =
            rows.color_type == PngColorType::GrayAlpha || rows.color_type == PngColorType::Rgba;
        if (rows.transparent_color && has_alpha) {
            return std::string("an image with an alpha channel has no transparent colour");
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> png_row_bytes(std::uint32_t width, PngColorType color_type,
                                         std::uint8_t bit_depth) {
    if (!depth_allowed(color_type, bit_depth)) {
        return std::nullopt;
    }
    // Rows are padded to whole bytes: 10 pixels of 1-bit gray take 10 bits and so 2 bytes. The
    // product is formed in 64 bits because a wide row can exceed 32 bits. A width of 0 gives 0 and
    // is not refused here.
    const std::uint64_t bits = std::uint64_t{width} * channels_of(color_type) * bit_depth;
    return static_cast<std::size_t>((bits + 7) / 8);
}

std::expected<std::vector<std::uint8_t>, PngError> write_png(const PngRows& rows,
                                                             const PngEncodeSettings& settings) {
    if (auto fault = check_rows(rows)) {
        return std::unexpected(PngError{std::move(*fault)});
    }
    if (settings.zlib_level < 0 || settings.zlib_level > 9) {
        return std::unexpected(
            PngError{fmt::format("zlib has no compression level {}", settings.zlib_level)});
    }
    try {
        const std::size_t filtered_row = rows.row_bytes + 1;
        // A stripe has at least one row, even when stripe_bytes is smaller than a row, and at most
        // the whole image. The count is rounded up: 1000 rows at 262 per stripe make 4 stripes,
        // the last with 214 rows. As the height is nonzero, there is always a stripe for
        // stripes.back() below.
        const std::size_t rows_per_stripe =
            std::clamp<std::size_t>(settings.stripe_bytes / filtered_row, 1, rows.height);
        std::vector<Stripe> stripes((rows.height + rows_per_stripe - 1) / rows_per_stripe);
        for (std::size_t i = 0; i < stripes.size(); ++i) {
            stripes[i].first_row = static_cast<std::uint32_t>(i * rows_per_stripe);
            stripes[i].end_row =
                static_cast<std::uint32_t>(std::min<std::size_t>(rows.height, (i + 1) * rows_per_stripe));
        }
        compress_stripes(rows, settings, stripes);

        std::size_t compressed = 0;
        for (const auto& stripe : stripes) {
            // Checked before any stripe data is used, since a failed stripe may have no buffer at
            // all. If several failed, the topmost one is reported.
            if (!stripe.error.empty()) {
                return std::unexpected(PngError{"PNG encoding failed: " + stripe.error});
            }
            compressed += stripe.size;
        }

        std::vector<std::uint8_t> out;
        // An upper bound on the file size, so the appends below do not reallocate. A stripe needs
        // one IDAT chunk plus another for each further k_max_zlib_step bytes, at 12 bytes of
        // framing per chunk.
        out.reserve(k_signature.size() + 25 + 12 + rows.palette.size() + 12 + rows.palette_alpha.size() + 12 +
                    6 + compressed + (stripes.size() + compressed / k_max_zlib_step + 1) * 12);
        out.insert(out.end(), k_signature.begin(), k_signature.end());

        std::array<std::uint8_t, 13> header{};
        put_u32(header.data(), rows.width);
        put_u32(header.data() + 4, rows.height);
        header[8] = rows.bit_depth;
        header[9] = static_cast<std::uint8_t>(rows.color_type);
        append_chunk(out, "IHDR", header.data(), header.size());  // compression, filter, interlace all 0
        // PNG requires PLTE before tRNS, and both before the image data.
        if (!rows.palette.empty()) {
            append_chunk(out, "PLTE", rows.palette.data(), rows.palette.size());
        }
        if (!rows.palette_alpha.empty()) {
            append_chunk(out, "tRNS", rows.palette_alpha.data(), rows.palette_alpha.size());
        } else if (rows.transparent_color) {
            // Samples take two bytes each whatever the bit depth, so an 8-bit gray value of 255 is
            // stored as 00 FF. Gray writes one sample and RGB three.
            std::array<std::uint8_t, 6> trns{};
            const auto& c = *rows.transparent_color;
            const std::size_t samples = rows.color_type == PngColorType::Gray ? 1 : 3;
            for (std::size_t i = 0; i < samples; ++i) {
                trns[2 * i] = static_cast<std::uint8_t>(c[i] >> 8);
                trns[2 * i + 1] = static_cast<std::uint8_t>(c[i]);
            }
            append_chunk(out, "tRNS", trns.data(), samples * 2);
        }

        // One zlib stream split over the IDAT chunks: its header (written by the first stripe), the
        // stripes' raw deflate data in order, and the Adler-32 of all filtered bytes.
        uLong adler = adler32(0, nullptr, 0);
        for (const auto& stripe : stripes) {
            // Combining depends on order, so the stripes are taken from top to bottom, each with
            // its uncompressed length. The result equals one checksum run over all the filtered
            // rows.
            adler = adler32_combine(adler, stripe.adler, static_cast<z_off_t>(stripe.raw_size));
        }
        Stripe& last = stripes.back();
        // Written directly behind the final deflate block, and counted in size so that the loop
        // below includes it in the last IDAT data.
        put_u32(last.bytes.get() + last.size, static_cast<std::uint32_t>(adler));
        last.size += 4;
        for (const auto& stripe : stripes) {
            // Decoders join the data of consecutive IDAT chunks, so the cuts may fall anywhere in
            // the stream.
            for (std::size_t at = 0; at < stripe.size; at += k_max_zlib_step) {
                append_chunk(out, "IDAT", stripe.bytes.get() + at,
                             std::min(k_max_zlib_step, stripe.size - at));
            }
        }
        append_chunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(PngError{"PNG encoding failed: out of memory"});
    }
}

}  // namespace tavelmorn
