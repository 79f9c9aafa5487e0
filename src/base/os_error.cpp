#include "base/os_error.h"

#include <fmt/format.h>

#include <system_error>

namespace tavelmorn {

std::string os_error_text(int code) {
    // The standard library asks the C library for the same message that strerror gives, so the text
    // the user reads is the operating system's own.
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

}  // namespace tavelmorn
