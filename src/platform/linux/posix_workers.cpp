/*
 * Runs work on other threads in two ways: started and left alone, or on a stack of a chosen size
 * with the caller waiting for the end. The shared workers object holds no state and forwards the
 * second way to the free function.
 */
#include "platform/linux/posix_workers.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tavelmorn::linux_backend {
namespace {

class PosixWorkers final : public Workers {
  public:
    void start(std::function<void()> body) override {
        try {
            // Nothing can join a detached thread, so the body must keep alive whatever it uses.
            std::thread(std::move(body)).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "tavelmorn-screenshot: fatal: a worker thread could not be started: %s\n",
                         e.what());
            // start returns nothing, so a caller could not learn that its work will never run.
            std::abort();
        }
    }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override {
        return run_on_thread_with_stack(stack_bytes, std::move(body));
    }
};

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    // std::thread cannot choose its stack size; the POSIX thread underneath it can.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // A size the system refuses, such as one below its minimum, leads to false without the body
    // having run.
    bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
    pthread_t thread{};
    if (ok) {
        // The thread receives the address of a parameter of this function, which stays valid
        // because the join below waits for the thread.
        ok = pthread_create(
                 &thread, &attr,
                 [](void* arg) -> void* {
                     (*static_cast<std::function<void()>*>(arg))();
                     return nullptr;
                 },
                 &body) == 0;
    }
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    pthread_join(thread, nullptr);
    return true;
}

Workers& posix_workers() {
    static PosixWorkers workers;
    return workers;
}

}  // namespace tavelmorn::linux_backend
