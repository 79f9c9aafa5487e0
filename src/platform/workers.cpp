/*
 * Runs each body on its own detached thread, which nothing can join later.
 */
#include "platform/workers.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tavelmorn {
namespace {

class SystemWorkers final : public Workers {
public:
    void start(std::function<void()> body) override {
        try {
            // The catch sees only a failure to start the thread; an exception that escapes body on
            // the new thread ends the process through std::terminate.
            std::thread(std::move(body)).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "tavelmorn-screenshot: fatal: a worker thread could not be started: %s\n", e.what());
            std::abort();
        }
    }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Workers& system_workers() {
    static SystemWorkers workers;
    return workers;
}

}  // namespace tavelmorn
