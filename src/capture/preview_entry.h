#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/footer_options.h"
#include "image/geometry.h"
#include "record/record.h"

namespace tavelmorn {

// A highlight that was started but not yet saved.
struct HighlightStart {
    std::vector<HighlightRect> rects;
    std::string highlighted_at;
};

// What the preview and the highlight editor need after a successful save. The capture job fills
// it from the footer exchange's results; once stored in the preview entry only its highlight slot
// changes.
struct SavedCapture {
    // The exact bytes of <id>.png, footer included.
    std::vector<std::uint8_t> png;
    // The capture without its footer: what the highlight editor draws on and measures.
    std::vector<std::uint8_t> capture_png;
    // The written evidence record; record.id names the capture, and highlight records chain to it.
    Record record;
    FooterOptions options;
    // The save folder the pair went to; highlight pairs go there too.
    std::filesystem::path folder;
    // Filled by highlight_start, taken out by highlight_save.
    std::optional<HighlightStart> highlight;
    // Empty when the final PNG reached the clipboard.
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
