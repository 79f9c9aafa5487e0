#pragma once

#include <expected>
#include <string>

#include "image/png.h"

namespace tavelmorn {

struct ClipboardError {
    std::string message;
    const std::string& text() const { return message; }
};

// The system clipboard; callable from any thread.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual std::expected<void, ClipboardError> write_image(const RgbaImage& image) = 0;
};

}  // namespace tavelmorn
