#include "platform/linux/linux_memory.h"

#include <malloc.h>

namespace tavelmorn::linux_backend {

void tune_heap_for_captures() {
    // A fixed threshold also keeps glibc from moving it later.
    ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
}

void give_back_free_heap() {
    // Trims every arena, not only the main one, and returns the free pages inside them too.
    ::malloc_trim(0);
}

}  // namespace tavelmorn::linux_backend
