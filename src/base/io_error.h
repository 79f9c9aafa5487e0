#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavelmorn {

enum class IoErrorKind : std::uint8_t {
    AlreadyExists,
    NotFound,
    PermissionDenied,
    InvalidData,
    Other,
};

// A failed file operation: what kind of failure it was (callers branch on that) and the text the
// user reads, which is the operating system's message and " (os error <code>)" unless the program
// words the failure itself.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;

    static IoError from_errno(int code);
    // "<path> already exists": the refusal to replace a file that is already there.
    static IoError already_exists(const std::filesystem::path& path);

    const std::string& text() const { return message; }
};

// A path as lossy UTF-8 (text/utf8.h), the form in which paths and file names are shown.
std::string display_path(const std::filesystem::path& path);

}  // namespace tavelmorn
