#pragma once

namespace tavelmorn::linux_backend {

// Hands the heap's free memory back to the system. glibc keeps what a capture freed (tens of
// megabytes of images and recognition data spread over the arenas of many threads) mapped for
// later use, so a tray program would otherwise sit at its peak all day.
void give_back_free_heap();

}  // namespace tavelmorn::linux_backend
