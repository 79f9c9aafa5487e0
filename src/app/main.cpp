// The program as released: the Linux desktop with the updater settings the build was configured with.
#include "config/app_config.h"
#include "platform/linux/linux_program.h"

int main() {
    return tavelmorn::linux_backend::run_linux_program(tavelmorn::release_updater_settings());
}
