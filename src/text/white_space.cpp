/*
 * Trims, collapses and shortens UTF-8 text in single forward passes, one decoded scalar at a time.
 * The loops step by the decoded length alone, so they end only if decode_utf8_scalar gives at
 * least 1 for ill-formed bytes too.
 */
#include "text/white_space.h"

#include "base/utf8.h"

namespace tavelmorn {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Sets the length whatever the answer, so that the caller can step past text and white space
// alike.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const Utf8Scalar scalar = decode_utf8_scalar(text.substr(pos));
    length = scalar.length;
    return scalar.value && is_unicode_white_space(*scalar.value);
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The result points into the caller's text and must not outlive it. For " a b " begin stops at 1
// and end moves to 2, then 4, giving "a b".
std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte that is not white space
    std::size_t pos = 0;
    bool seen_text = false;
    while (pos < text.size()) {
        std::size_t length = 0;
        const bool space = white_space_at(text, pos, length);
        if (!space) {
            if (!seen_text) begin = pos;
            seen_text = true;
            end = pos + length;
        }
        pos += length;
    }
    if (!seen_text) return {};
    return text.substr(begin, end - begin);
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        if (white_space_at(text, pos, length)) {
            gap = true;
        } else {
            // The space is written only once more text follows, so runs at either end leave
            // nothing behind.
            if (gap && !out.empty()) out.push_back(' ');
            gap = false;
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

std::string truncate_utf16_units(std::string_view text, std::size_t max_units) {
    std::string out;
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size() && units < max_units) {
        const Utf8Scalar scalar = decode_utf8_scalar(text.substr(pos));
        const bool pair = scalar.value && *scalar.value >= 0x10000;
        // With "a", then U+1F600 and max_units 2, one unit is left for a pair: U+FFFD fills it and
        // the text ends there.
        if (pair && units + 2 > max_units) {
            out.append(k_replacement);
            break;
        }
        if (scalar.value) {
            out.append(text.substr(pos, scalar.length));
        } else {
            out.append(k_replacement);
        }
        // An ill-formed part counts as one unit, just like the U+FFFD written for it.
        units += pair ? 2 : 1;
        pos += scalar.length;
    }
    return out;
}

}  // namespace tavelmorn
