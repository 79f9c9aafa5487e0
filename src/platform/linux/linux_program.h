#pragma once

#include "config/app_config.h"

namespace tavelmorn::linux_backend {

// The program on a Linux X11 desktop: the Linux backends, then the program's own start-up with
// these updater settings. Returns the process's exit code.
int run_linux_program(const UpdaterBuildSettings& updater);

}  // namespace tavelmorn::linux_backend
