#pragma once

#include <optional>

namespace tavelmorn::linux_backend {

// The accessibility helper process: answers the program's requests on `fd` (see
// atspi_helper_protocol.h) by reading AT-SPI trees in this process, until the program closes its
// end. Returns the process's exit code. Dies with the thread that started it.
int run_accessibility_helper(int fd);

// Every executable that runs the program starts its own accessibility helpers from itself
// (/proc/self/exe) with the helper argument; its main() hands such a start over here first, before
// anything of the desktop is set up. The helper's exit code, or none for an ordinary start.
std::optional<int> run_as_accessibility_helper(int argc, char** argv);

}  // namespace tavelmorn::linux_backend
