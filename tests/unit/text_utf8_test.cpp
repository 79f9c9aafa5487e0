/*
 * Checks how single characters are read from and written to UTF-8, and what becomes of bytes that
 * are not valid UTF-8. The decoder looks only at the front of its input and reports a value and a
 * length; without a value, the length is the stretch that one U+FFFD replaces. The encoder is
 * checked by reading its output back through that decoder. The last test holds the white-space
 * helpers to the same grouping of bad bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "text/white_space.h"

namespace tavelmorn {
namespace {

struct ScalarCase {
    std::string bytes;
    std::optional<char32_t> value;
    // Bytes consumed from the front, not the size of the input: "\xc3\xa4x" has three bytes but
    // gives 2. It is at least 1 even for ill-formed input.
    std::size_t length;
};

TEST(TextUtf8, DecodesOneScalarOrOneMaximalIllFormedSubpart) {
    const ScalarCase cases[] = {
        {"a", U'a', 1},
        {"\xc3\xa4x", U'\u00e4', 2},
        {"\xe3\x80\x80", U'\u3000', 3},
        {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
        {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
        // Ill-formed: the bytes one U+FFFD stands for.
        {"\xe2\x82", std::nullopt, 2},
        {"\xe2\x82x", std::nullopt, 2},
        {"\xc0\xaf", std::nullopt, 1},          // overlong lead
        {"\xe0\x80\x80", std::nullopt, 1},      // overlong
        {"\xed\xa0\x80", std::nullopt, 1},      // surrogate
        {"\xf4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
        {"\x80", std::nullopt, 1},
        {"\xff", std::nullopt, 1},
    };
    for (const ScalarCase& c : cases) {
        const Utf8Scalar scalar = decode_utf8_scalar(c.bytes);
        EXPECT_EQ(scalar.value, c.value) << c.bytes;
        EXPECT_EQ(scalar.length, c.length) << c.bytes;
    }
}

TEST(TextUtf8, EncodesEachScalarAtTheBoundsOfItsLengthAsTheDecoderReadsIt) {
    // The first and last scalar of each encoded length, plus 0xD7FF and 0xE000, the neighbours of
    // the surrogate gap.
    const std::pair<char32_t, std::size_t> cases[] = {
        {U'\0', 1},  {0x7F, 1},   {0x80, 2},   {0x7FF, 2},   {0x800, 3},
        {0xD7FF, 3}, {0xE000, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4},
    };
    for (const auto& [scalar, length] : cases) {
        // Existing text shows that the encoder appends rather than overwrites, hence 1 + length
        // below and substr(1) for decoding.
        std::string out = "x";
        append_utf8(out, scalar);
        ASSERT_EQ(out.size(), 1 + length) << static_cast<std::uint32_t>(scalar);
        const Utf8Scalar decoded = decode_utf8_scalar(std::string_view(out).substr(1));
        EXPECT_EQ(decoded.value, scalar);
        EXPECT_EQ(decoded.length, length);
    }
}

TEST(TextUtf8, Latin1BytesBecomeTheCodePointsOfTheirValues) {
    EXPECT_EQ(latin1_to_utf8(""), "");
    EXPECT_EQ(latin1_to_utf8("Caf\xe9 \x7f"), "Caf\xc3\xa9 \x7f");
    // The explicit sizes keep the leading NUL from ending the strings. 0x00 stays one byte while
    // 0x80 and 0xff take two each, so 3 bytes become 5.
    EXPECT_EQ(latin1_to_utf8(std::string("\x00\x80\xff", 3)), std::string("\x00\xc2\x80\xc3\xbf", 5));
}

TEST(TextUtf8, WhiteSpaceHelpersSeeIllFormedBytesAsTheLossyFormDoes) {
    // One replacement per maximal ill-formed subpart, as lossy_utf8 makes it.
    EXPECT_EQ(lossy_utf8("a\xe2\x82z"), "a\xef\xbf\xbdz");
    // The limit counts units after replacement: a, one U+FFFD and z make 3, so nothing is cut.
    EXPECT_EQ(truncate_utf16_units("a\xe2\x82z", 3), "a\xef\xbf\xbdz");
    // Trimming and collapsing, unlike truncation, leave the ill-formed bytes as they were.
    EXPECT_EQ(trim_unicode_white_space(" \xe2\x82 "), "\xe2\x82");
    EXPECT_EQ(collapse_whitespace("\xe2\x82  \xe2\x82"), "\xe2\x82 \xe2\x82");
}

}  // namespace
}  // namespace tavelmorn
