#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavelmorn {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// SHA-256 of a text's UTF-8 bytes; the empty text is hashed too.
std::string sha256_hex(std::string_view text);

}  // namespace tavelmorn
