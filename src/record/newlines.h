#pragma once

#include <string>
#include <string_view>

namespace tavelmorn {

// "\r\n" and then every lone "\r" become "\n"; nothing else changes (other line separators stay).
std::string normalize_newlines(std::string_view text);

}  // namespace tavelmorn
