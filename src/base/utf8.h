#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavelmorn {

// The scalar value at the start of UTF-8 bytes: its value when the sequence there is well-formed,
// none for a maximal ill-formed subpart (what one U+FFFD replaces). `length` is the number of bytes
// taken either way, at least 1.
struct Utf8Scalar {
    std::optional<char32_t> value;
    std::size_t length = 1;
};

// The first scalar of `bytes`, which must not be empty.
Utf8Scalar decode_utf8_scalar(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at the start of `bytes` (not empty), or 0 when it is
// ill-formed: overlong forms, surrogates and values above U+10FFFF included.
std::size_t utf8_sequence_length(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The text with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (so "\xE2\x82" becomes one replacement, not two).
// This is the form in which foreign text (titles, names, paths) goes into records and messages.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t scalar);

// Latin-1 (ISO 8859-1) bytes as UTF-8: each byte is the code point of the same value.
std::string latin1_to_utf8(std::string_view latin1);

}  // namespace tavelmorn
