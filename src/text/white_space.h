#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelmorn {

// Unicode White_Space: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);

// The UTF-8 text without Unicode white space at either end. Bytes that are not valid UTF-8 count as
// text, not as white space.
std::string_view trim_unicode_white_space(std::string_view text);

// The text split at every run of Unicode white space, empty pieces dropped, the pieces joined with one
// space: no white space at either end and no run longer than one space inside.
std::string collapse_whitespace(std::string_view text);

// The longest prefix of the UTF-8 text that fits into max_units UTF-16 code units, as a platform that
// reads a text into a fixed UTF-16 buffer sees it: a surrogate pair cut in half leaves its first half
// unpaired, which decodes as U+FFFD.
std::string truncate_utf16_units(std::string_view text, std::size_t max_units);

}  // namespace tavelmorn
