#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelmorn {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (not empty), or 0 when it is
// ill-formed: overlong forms, surrogates and values above U+10FFFF included.
std::size_t utf8_sequence_length(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The text with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (so "\xE2\x82" becomes one replacement, not two).
// This is the form in which foreign text (titles, names, paths) goes into records and messages.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tavelmorn
