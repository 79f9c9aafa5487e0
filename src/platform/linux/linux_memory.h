#pragma once

#include <cstddef>

namespace tavelmorn::linux_backend {

// Sets the heap up for a program that now and then handles images of tens of megabytes on many
// threads: every block of 4 MiB or more gets pages of its own that go back to the system when it is
// freed. glibc otherwise raises that limit to the largest block freed so far (up to 32 MiB), and
// from then on a screen's pixels, its PNG buffers and decoded copies are carved out of the arenas
// of the threads that made them and stay there: a 4K capture peaked at 810 MB instead of 570 MB
// (512 KiB measured the same as 4 MiB; below 4 MiB Tesseract's own blocks stay in the arenas,
// where they are reused). Call first thing in main, before other threads start.
void tune_heap_for_captures();

// Asks for the pages of a large buffer not yet touched to come as huge pages where the system
// allows it: a 4K screen's fresh 33 MB then costs a few dozen page faults instead of eight thousand
// (tens of milliseconds of a grab). Only whole huge pages inside the range are affected.
void prefer_huge_pages(void* data, std::size_t bytes);

// Hands the heap's free memory back to the system. glibc keeps what a capture freed (tens of
// megabytes of images and recognition data spread over the arenas of many threads) mapped for
// later use, so a tray program would otherwise sit at its peak all day.
void give_back_free_heap();

}  // namespace tavelmorn::linux_backend
