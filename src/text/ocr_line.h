#pragma once

#include <string>

namespace tavelmorn {

// One recognised line: the union of its word boxes in pixels of the whole captured image.
struct OcrLine {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    std::string text;  // UTF-8, as recognised

    bool operator==(const OcrLine&) const = default;
};

}  // namespace tavelmorn
