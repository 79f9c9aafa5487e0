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
    // Runs body on a new thread with a stack of stack_bytes and waits for it to end; false when the
    // thread could not be created. For work that needs more stack than a thread gets by default.
    virtual bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) = 0;
};

}  // namespace tavelmorn
