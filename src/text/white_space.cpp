#include "text/white_space.h"

#include <optional>

namespace tavelmorn {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

struct Scalar {
    // None for a byte that does not start a well-formed sequence; it is then one byte long.
    std::optional<char32_t> value;
    std::size_t length = 1;
};

Scalar next_scalar(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    if (pos + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? lo : 0x80) || next > (i == 1 ? hi : 0xBF)) return {};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const Scalar scalar = next_scalar(text, pos);
    length = scalar.length;
    return scalar.value && is_unicode_white_space(*scalar.value);
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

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
        const Scalar scalar = next_scalar(text, pos);
        const bool pair = scalar.value && *scalar.value >= 0x10000;
        if (pair && units + 2 > max_units) {
            out.append(k_replacement);
            break;
        }
        if (scalar.value) {
            out.append(text.substr(pos, scalar.length));
        } else {
            out.append(k_replacement);
        }
        units += pair ? 2 : 1;
        pos += scalar.length;
    }
    return out;
}

}  // namespace tavelmorn
