/*
 * Builds the IoError values that callers branch on and show, from an errno code or from the
 * program's own wording.
 */
#include "base/io_error.h"

#include <fmt/format.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/utf8.h"

namespace tavelmorn {

namespace {

IoErrorKind kind_of_errno(int code) {
    switch (code) {
        case EEXIST:
            return IoErrorKind::AlreadyExists;
        case ENOENT:
            return IoErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        // Codes without a kind of their own still keep the system's message, since from_errno
        // builds the text from the code separately.
        default:
            return IoErrorKind::Other;
    }
}

}  // namespace

IoError IoError::from_errno(int code) {
    return IoError{kind_of_errno(code), os_error_text(code)};
}

IoError IoError::already_exists(const std::filesystem::path& path) {
    return IoError{IoErrorKind::AlreadyExists, fmt::format("{} already exists", display_path(path))};
}

std::string display_path(const std::filesystem::path& path) {
    // The conversion can lose bytes that are not valid UTF-8, so the result is for display and not
    // for opening the file again.
    return lossy_utf8(path.native());
}

}  // namespace tavelmorn
