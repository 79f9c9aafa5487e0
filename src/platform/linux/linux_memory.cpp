#include "platform/linux/linux_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace tavelmorn::linux_backend {

void tune_heap_for_captures() {
    // A fixed threshold also keeps glibc from moving it later.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

void prefer_huge_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t k_huge = 2 * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + k_huge - 1) & ~(k_huge - 1);
    const std::uintptr_t end = (begin + bytes) & ~(k_huge - 1);
    // Only a hint: where huge pages are off or refused, the buffer simply gets ordinary ones.
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void give_back_free_heap() {
    // Trims every arena, not only the main one, and returns the free pages inside them too.
    ::malloc_trim(0);
}

}  // namespace tavelmorn::linux_backend
