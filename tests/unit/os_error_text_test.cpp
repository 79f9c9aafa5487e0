// The operating system's error texts as the user reads them: "<message> (os error N)", the message
// being the C library's own, also for codes it does not know.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/os_error.h"

namespace tavelmorn {
namespace {

TEST(OsErrorText, IsTheExactWordingOfCommonFileErrors) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

TEST(OsErrorText, CarriesTheCLibrarysMessageForEveryCodeKnownOrNot) {
    for (int code : {-1, 0, EPERM, EIO, EEXIST, EXDEV, EROFS, EDQUOT, 133, 134, 4096, 99999}) {
        char buffer[256];
        // GNU strerror_r: the text the program showed before it stopped calling the C library itself.
        const std::string message = strerror_r(code, buffer, sizeof buffer);
        EXPECT_EQ(os_error_text(code), message + " (os error " + std::to_string(code) + ")") << code;
    }
}

}  // namespace
}  // namespace tavelmorn
