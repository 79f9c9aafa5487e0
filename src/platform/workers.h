#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace tavelmorn {

// Starts the program's short-lived worker threads and lets them wait. A real run uses detached
// std::threads and real sleeps; tests run the same bodies when they choose and skip the waits.
class Workers {
  public:
    virtual ~Workers() = default;
    // Starts body on a new unnamed thread with the default stack, detached at once. A thread that
    // cannot be started is fatal.
    virtual void start(std::function<void()> body) = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// Detached std::threads and std::this_thread::sleep_for.
Workers& system_workers();

// Runs body on a new thread with a stack of stack_bytes and waits for it to end; false when the
// thread could not be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace tavelmorn
