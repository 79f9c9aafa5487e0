#pragma once

#include <cstddef>
#include <functional>

#include "platform/workers.h"

namespace tavelmorn::linux_backend {

// Detached std::threads, std::this_thread::sleep_for, and POSIX threads where the stack size matters.
Workers& posix_workers();

// Runs body on a new thread with a stack of stack_bytes and waits for it to end; false when the
// thread could not be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace tavelmorn::linux_backend
