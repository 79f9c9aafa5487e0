#include "record/io_error.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tavelmorn {

namespace {

IoErrorKind kind_of_errno(int code) {
    switch (code) {
        case EEXIST:
            return IoErrorKind::AlreadyExists;
        case ENOENT:
            return IoErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        default:
            return IoErrorKind::Other;
    }
}

struct Sequence {
    std::size_t length;  // bytes taken: the whole sequence, or the part replaced by one U+FFFD
    bool valid;
};

// The UTF-8 sequence at the start of `bytes` (not empty). Overlong forms, surrogates and values above
// U+10FFFF are ill-formed; an ill-formed sequence is replaced as its maximal valid prefix, so
// "\xE2\x82" becomes one replacement character and not two.
Sequence next_sequence(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t taken = 1;
    for (; taken < length && taken < bytes.size(); ++taken) {
        const auto b = static_cast<unsigned char>(bytes[taken]);
        const unsigned char lo = taken == 1 ? low : 0x80;
        const unsigned char hi = taken == 1 ? high : 0xBF;
        if (b < lo || b > hi) break;
    }
    return {taken, taken == length};
}

}  // namespace

IoError IoError::from_errno(int code) {
    return IoError{kind_of_errno(code), os_error_text(code)};
}

IoError IoError::already_exists(const std::filesystem::path& path) {
    return IoError{IoErrorKind::AlreadyExists, fmt::format("{} already exists", display_path(path))};
}

std::string to_lossy_utf8(std::string_view bytes) {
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

std::string display_path(const std::filesystem::path& path) {
    return to_lossy_utf8(path.native());
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Sequence sequence = next_sequence(bytes);
        if (!sequence.valid) return false;
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

}  // namespace tavelmorn
