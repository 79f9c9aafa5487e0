/*
 * Converts between UTF-8 bytes and Unicode scalars by hand. The decoder picks the length from the
 * first byte, checks the rest against it and reports how many bytes it took; the length query, the
 * validity check and the lossy copy all rest on that count. The encoder works the other way and
 * also carries the Latin-1 conversion.
 */
#include "base/utf8.h"

namespace tavelmorn {

Utf8Scalar decode_utf8_scalar(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // These bounds hold for the second byte alone. After E0 it must be at least A0, since E0 80 80
    // would spell U+0000 in three bytes.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        // 80 to C1 and F5 to FF start no sequence; one byte is still taken so that the callers'
        // loops advance.
        return {std::nullopt, 1};
    }
    std::size_t taken = 1;
    for (; taken < length && taken < bytes.size(); ++taken) {
        const auto b = static_cast<unsigned char>(bytes[taken]);
        const unsigned char lo = taken == 1 ? low : 0x80;
        const unsigned char hi = taken == 1 ? high : 0xBF;
        // The offending byte is not counted and is decoded afresh as a lead: E2 82 41 gives one
        // ill-formed part of two bytes, then "A".
        if (b < lo || b > hi) break;
        value = (value << 6) | (b & 0x3F);
    }
    if (taken != length) return {std::nullopt, taken};
    return {value, length};
}

std::size_t utf8_sequence_length(std::string_view bytes) {
    const Utf8Scalar scalar = decode_utf8_scalar(bytes);
    return scalar.value ? scalar.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Scalar scalar = decode_utf8_scalar(bytes);
        if (!scalar.value) return false;
        bytes.remove_prefix(scalar.length);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Scalar scalar = decode_utf8_scalar(bytes);
        if (scalar.value) {
            out.append(bytes.substr(0, scalar.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(scalar.length);
    }
    return out;
}

void append_utf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    // Without the cast a signed char such as E9 would widen to a huge value; with it, E9 becomes
    // C3 A9.
    for (const char c : latin1) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

}  // namespace tavelmorn
