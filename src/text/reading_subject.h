#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavelmorn {

// What a source reading needs to know of the staged capture it reads for.
struct ReadingSubject {
    // Names the preview that the reading hands the image to.
    std::string capture_id;
    // The source window is looked up by its process and title; without a pid there is none to read.
    std::string window_title;
    std::optional<std::uint32_t> pid;
};

}  // namespace tavelmorn
