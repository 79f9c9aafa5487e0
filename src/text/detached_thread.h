#pragma once

#include <functional>

namespace tavelmorn {

// Starts an unnamed thread with the default stack size running `body` and detaches it at once:
// nobody joins it, and it may outlive its starter. A thread that cannot be started is fatal.
void start_detached_thread(std::function<void()> body);

// How a reading starts its worker threads: start_detached_thread in the program; a test may hand in a
// starter that drops a body unrun, which is what a worker thread that dies before answering looks like.
using ThreadStarter = std::function<void(std::function<void()>)>;

}  // namespace tavelmorn
