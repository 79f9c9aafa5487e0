#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tavelmorn {

struct ClipboardError {
    std::string message;
    const std::string& text() const { return message; }
};

// The system clipboard; callable from any thread.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Puts an image on the clipboard, given as the bytes of a PNG file that the caller has checked: a
    // clipboard that speaks PNG offers them as they are, and one that needs pixels decodes them
    // itself. Bytes whose PNG header cannot be read are refused, and the clipboard keeps what it had.
    virtual std::expected<void, ClipboardError> write_png(std::span<const std::uint8_t> png) = 0;
};

}  // namespace tavelmorn
