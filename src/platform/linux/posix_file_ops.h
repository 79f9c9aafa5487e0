#pragma once

#include "platform/file_ops.h"

namespace tavelmorn::linux_backend {

// The operating system's file operations: POSIX calls, with renameat2 for the rename that never
// replaces.
FileOps& posix_file_ops();

}  // namespace tavelmorn::linux_backend
