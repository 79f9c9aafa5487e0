#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "image/geometry.h"

namespace tavelmorn {

// A highlight that was started but not yet saved.
struct HighlightStart {
    std::vector<HighlightRect> rects;
    std::string highlighted_at;
};

// What the preview and the highlight editor need after a successful save. The capture job fills
// it; the shell only serves its final PNG.
struct SavedCapture {
    // The exact bytes of <id>.png, footer included.
    std::vector<std::uint8_t> png;
    // The capture without its footer.
    std::vector<std::uint8_t> capture_png;
    std::filesystem::path folder;
    std::optional<HighlightStart> highlight;
    std::optional<std::string> clipboard_error;
};

// The capture is being saved (failed empty) or its saving failed; png is the staged image
// without footer.
struct PreviewPending {
    std::vector<std::uint8_t> png;
    std::optional<std::string> failed;
};

struct PreviewSaved {
    std::unique_ptr<SavedCapture> capture;
};

using PreviewSave = std::variant<PreviewPending, PreviewSaved>;

// The capture that the "preview" window shows.
struct PreviewEntry {
    std::string id;
    PreviewSave save;
};

// The image the "shot" scheme serves for the entry: the final PNG once saved, the staged one before.
const std::vector<std::uint8_t>& preview_image(const PreviewEntry& entry);

}  // namespace tavelmorn
