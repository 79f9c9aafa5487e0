/*
 * Picks an entry's image bytes by its save state, without copying them.
 */
#include "capture/preview_entry.h"

namespace tavelmorn {

const std::vector<std::uint8_t>& preview_image(const PreviewEntry& entry) {
    if (const auto* saved = std::get_if<PreviewSaved>(&entry.save); saved != nullptr && saved->capture) {
        return saved->capture->png;
    }
    if (const auto* pending = std::get_if<PreviewPending>(&entry.save)) return pending->png;
    // Static, because the returned reference must outlive the call.
    static const std::vector<std::uint8_t> none;
    return none;
}

}  // namespace tavelmorn
