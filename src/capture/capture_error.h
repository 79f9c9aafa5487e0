#pragma once

#include <cstdint>
#include <string>

namespace tavelmorn {

// The error of every capture operation; text() is what the user reads.
class CaptureError {
  public:
    enum class Kind : std::uint8_t {
        NoWindow,
        Failed,
    };

    // No window of another process qualifies as the source of a window capture.
    static CaptureError no_window() { return CaptureError(Kind::NoWindow, {}); }
    // Any other failure, with the text of the layer, the encoder or the cursor query.
    static CaptureError failed(std::string detail) { return CaptureError(Kind::Failed, std::move(detail)); }

    Kind kind() const { return m_kind; }
    // The text given to failed(); empty for NoWindow.
    const std::string& detail() const { return m_detail; }
    std::string text() const;

    bool operator==(const CaptureError&) const = default;

  private:
    CaptureError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

}  // namespace tavelmorn
