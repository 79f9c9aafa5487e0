#pragma once

// The entry point every fuzz target defines, in the form libFuzzer and AFL++'s driver call it. The
// corpus driver (corpus_driver.cpp) calls it once per file of a corpus; a fuzzer calls it with the
// inputs it makes. A target aborts on a broken property; returning is a pass.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
