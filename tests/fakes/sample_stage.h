#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "record/meta.h"

namespace tavelmorn::fakes {

// A stage record as a window capture of an earlier run left it: every field filled, the texts as
// captured (with "\r\n" in them), the process id present.
Meta sample_stage_meta(const std::string& id);

// The stage record of the record model's worked example: a window capture of Notepad by "Lab 3",
// with the example's client block.
Meta worked_example_meta();

// A small real PNG of one colour.
std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t shade);

// Writes <id>.stage.png and <id>.stage.json through the program's own staging writer.
void write_stage_pair(const std::filesystem::path& staging, const Meta& meta,
                      const std::vector<std::uint8_t>& png);

}  // namespace tavelmorn::fakes
