#pragma once

#include <string>

namespace tavelmorn {

// The operating system's message for an error code followed by " (os error <code>)", the form in
// which every file and system error reaches the user.
std::string os_error_text(int code);

}  // namespace tavelmorn
