// The program as the update scenarios run it: the release program, except that its updater
// settings (endpoints on the test's loopback server, the key pair the test made) come from its
// arguments. Built only with the tests; the released program reads nothing of the kind.
#include <cstdio>
#include <string>

#include "config/app_config.h"
#include "platform/linux/atspi_helper.h"
#include "platform/linux/linux_program.h"

int main(int argc, char** argv) {
    if (auto helper = tavelmorn::linux_backend::run_as_accessibility_helper(argc, argv)) return *helper;
    tavelmorn::UpdaterBuildSettings updater;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--update-endpoint") {
            updater.endpoints.emplace_back(argv[i + 1]);
        } else if (name == "--update-pubkey") {
            updater.pubkey = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--update-endpoint URL]... --update-pubkey BASE64\n", argv[0]);
            return 2;
        }
    }
    return tavelmorn::linux_backend::run_linux_program(updater);
}
