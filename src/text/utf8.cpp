/*
 * Validates and repairs UTF-8 through one shared step: next_sequence judges the front of the text,
 * and the callers report its length, stop at the first bad part, or cut the judged bytes off and
 * go on until nothing is left.
 */
#include "text/utf8.h"

namespace tavelmorn {

namespace {

struct Sequence {
    std::size_t length;  // bytes taken: the whole sequence, or the part replaced by one U+FFFD
    bool valid;
};

// The text must not be empty, since its first byte is read unchecked.
Sequence next_sequence(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return {1, true};
    std::size_t length = 0;
    // Only the second byte's range depends on the lead byte; later ones are held to 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return {1, false};
    }
    // Counting the lead byte at once means a bad sequence still has length 1 or more, so the
    // callers' loops advance.
    std::size_t taken = 1;
    for (; taken < length && taken < bytes.size(); ++taken) {
        const auto b = static_cast<unsigned char>(bytes[taken]);
        const unsigned char lo = taken == 1 ? low : 0x80;
        const unsigned char hi = taken == 1 ? high : 0xBF;
        // The offending byte is not taken and gets judged afresh: E2 41 gives {1, false}, and the
        // 41 survives as "A".
        if (b < lo || b > hi) break;
    }
    return {taken, taken == length};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
    const Sequence sequence = next_sequence(bytes);
    return sequence.valid ? sequence.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Sequence sequence = next_sequence(bytes);
        if (!sequence.valid) return false;
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence sequence = next_sequence(bytes);
        if (sequence.valid) {
            out.append(bytes.substr(0, sequence.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(sequence.length);
    }
    return out;
}

}  // namespace tavelmorn
