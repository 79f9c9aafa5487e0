#include "text/detached_thread.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tavelmorn {

void start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "fatal: a worker thread could not be started: %s\n", error.what());
        std::abort();
    }
}

}  // namespace tavelmorn
