/*
 * Collects the texts and the scale a footer shows from a capture's Meta and SourceText, and turns
 * them into compact JSON. Free texts are normalised while the options are built, so the JSON step
 * copies them unchanged.
 */
#include "capture/footer_options.h"

#include "base/json_writer.h"
#include "base/utf8.h"
#include "record/newlines.h"

namespace tavelmorn {

namespace {

// The same treatment the record gives these texts: UTF-8, then "\n" line endings.
std::string footer_text(std::string_view text) {
    return normalize_newlines(lossy_utf8(text));
}

}  // namespace

// The capture time is copied as it stands, without the text treatment, and highlighted_at is not
// set here, so it keeps its default.
FooterOptions build_footer_options(const Meta& meta, const SourceText& text) {
    FooterOptions options;
    options.captured_by = footer_text(meta.captured_by);
    options.captured_at = meta.captured_at_utc;
    options.app_name = footer_text(meta.source.app_name);
    options.window_title = footer_text(meta.source.window_title);
    options.url = footer_text(text.url);
    options.scale = meta.monitor.scale_factor;
    return options;
}

// All keys are written even when a text is empty, so a reader finds the same set each time.
std::string footer_options_to_json(const FooterOptions& options) {
    json::Value value = json::Value::object();
    value.set("capturedBy", json::Value::string(options.captured_by));
    value.set("capturedAt", json::Value::string(options.captured_at));
    value.set("appName", json::Value::string(options.app_name));
    value.set("windowTitle", json::Value::string(options.window_title));
    value.set("url", json::Value::string(options.url));
    value.set("scale", json::Value::number(options.scale));
    value.set("highlightedAt", json::Value::string(options.highlighted_at));
    return json::to_compact(value);
}

}  // namespace tavelmorn
