#pragma once

#include <string>

#include "record/meta.h"
#include "text/source_text.h"

namespace tavelmorn {

// What the footer under a saved image shows. The renderer page and the highlight editor read it
// as compact JSON with the keys capturedBy, capturedAt, appName, windowTitle, url, scale and
// highlightedAt, in that order.
struct FooterOptions {
    std::string captured_by;
    // "%Y-%m-%dT%H:%M:%S%.3fZ"
    std::string captured_at;
    std::string app_name;
    std::string window_title;
    std::string url;
    // Physical pixels per logical pixel of the captured monitor.
    double scale = 1.0;
    // The highlight time in the capturedAt form; empty for a capture.
    std::string highlighted_at;

    bool operator==(const FooterOptions&) const = default;
};

// The footer of a capture. Its texts are normalised exactly as the record normalises them, so the
// image never shows a text the record does not hold.
FooterOptions build_footer_options(const Meta& meta, const SourceText& text);

// One compact JSON object with all seven keys; a non-finite scale is written as null.
std::string footer_options_to_json(const FooterOptions& options);

}  // namespace tavelmorn
