#pragma once

namespace tavelmorn::linux_backend {

// Sets the heap up for a program that now and then handles images of tens of megabytes on many
// threads: every block of 512 KiB or more gets pages of its own that go back to the system when it
// is freed. glibc otherwise raises that limit to the largest block freed so far (up to 32 MiB), and
// from then on a screen's pixels, PNG buffers and Tesseract's page images are carved out of the
// arenas of the threads that made them and stay there: a 4K capture peaked at 810 MB instead of
// 575 MB. Call first thing in main, before other threads start.
void tune_heap_for_captures();

// Hands the heap's free memory back to the system. glibc keeps what a capture freed (tens of
// megabytes of images and recognition data spread over the arenas of many threads) mapped for
// later use, so a tray program would otherwise sit at its peak all day.
void give_back_free_heap();

}  // namespace tavelmorn::linux_backend
