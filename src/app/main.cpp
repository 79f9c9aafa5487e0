// The program as released: the Linux desktop with the updater settings the build was configured with.
#include "config/app_config.h"
#include "platform/linux/atspi_helper.h"
#include "platform/linux/linux_program.h"

int main(int argc, char** argv) {
    if (auto helper = tavelmorn::linux_backend::run_as_accessibility_helper(argc, argv)) return *helper;
    return tavelmorn::linux_backend::run_linux_program(tavelmorn::release_updater_settings());
}
