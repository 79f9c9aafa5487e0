#include "capture/process_info.h"

#include <filesystem>

namespace tavelmorn {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or the length of its maximal
// ill-formed prefix as a negative number (at least 1 byte), following the Unicode rules for
// U+FFFD substitution.
int sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        const unsigned char b = byte(static_cast<std::size_t>(i));
        const unsigned char first_lo = i == 1 ? lo : 0x80;
        const unsigned char first_hi = i == 1 ? hi : 0xBF;
        if (b < first_lo || b > first_hi) return -i;
    }
    return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            out.append(k_replacement);
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return out;
}

std::optional<std::string> process_info(const System& system, std::uint32_t pid) {
    const std::optional<std::string> path = system.process_image_path(pid);
    if (!path) return std::nullopt;
    // The platform's own separator: a path without one is returned whole.
    const std::string name = std::filesystem::path(*path).filename().string();
    return lossy_utf8(name);
}

}  // namespace tavelmorn
