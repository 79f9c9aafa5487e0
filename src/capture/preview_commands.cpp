/*
 * Answers the preview page's commands from the one preview entry in CaptureShared, which every
 * command reaches through its lock. The state query and the original image only read the entry,
 * while a highlight takes two calls. highlight_start checks the rectangles and parks them with a
 * time in the saved capture's highlight slot; highlight_save empties that slot and writes its
 * contents together with the PNG in the request body. A save therefore needs a successful start
 * before it, and both need an entry that holds a saved capture.
 */
#include "capture/preview_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/io_error.h"
#include "base/json_writer.h"
#include "capture/capture_shared.h"
#include "capture/clipboard_copy.h"
#include "capture/footer_options.h"
#include "image/highlight_rects.h"
#include "image/png.h"
#include "platform/ipc_args.h"
#include "record/capture_files.h"
#include "record/capture_stamp.h"

namespace tavelmorn {

namespace {

// Commands that need a saved capture also give this answer while the save is still running or
// after it failed.
constexpr const char* k_preview_closed = "the preview is closed";

// Gives the guard, not the entry: the caller locks it and must hold that lock as long as it uses a
// pointer from saved_capture.
Guarded<std::optional<PreviewEntry>>& preview_entry(AppHandle& app) {
    return app.state<CaptureShared>().preview_entry;
}

// The saved capture of the open preview; none while it is closed, saving or failed.
SavedCapture* saved_capture(std::optional<PreviewEntry>& entry) {
    if (!entry) return nullptr;
    auto* saved = std::get_if<PreviewSaved>(&entry->save);
    // A PreviewSaved without a capture gives null as well, so callers have a single pointer to
    // test.
    return saved != nullptr ? saved->capture.get() : nullptr;
}

// Whatever is neither a capture at hand nor a pending save with a failure text counts as saving.
std::string preview_state_json(const PreviewEntry& entry) {
    json::Value reply = json::Value::object();
    if (const auto* saved = std::get_if<PreviewSaved>(&entry.save); saved != nullptr && saved->capture) {
        reply.set("state", json::Value::string("saved"));
        reply.set("folder", json::Value::string(display_path(saved->capture->folder)));
        reply.set("clipboard", json::Value::optional_string(saved->capture->clipboard_error));
    } else if (const auto* pending = std::get_if<PreviewPending>(&entry.save);
               pending != nullptr && pending->failed) {
        reply.set("state", json::Value::string("failed"));
        reply.set("message", json::Value::string(*pending->failed));
    } else {
        reply.set("state", json::Value::string("saving"));
    }
    return json::to_compact(reply);
}

std::vector<RawHighlightRect> raw_rects(const std::vector<HighlightRect>& rects) {
    std::vector<RawHighlightRect> raw;
    raw.reserve(rects.size());
    for (const HighlightRect& r : rects) raw.push_back({r.x, r.y, r.w, r.h});
    return raw;
}

}  // namespace

IpcReply preview_state(AppHandle& app, const IpcCall& call) {
    auto id = IpcArgs(call).text("id");
    if (!id) return IpcRejection{id.error()};
    auto entry = preview_entry(app).lock();
    // Byte for byte: a replaced preview's page must not read the newer capture's state.
    if (!entry->has_value() || (*entry)->id != *id) return IpcRejection{k_preview_closed};
    return IpcJsonReply{preview_state_json(**entry)};
}

IpcReply preview_original(AppHandle& app, const IpcCall&) {
    auto entry = preview_entry(app).lock();
    const SavedCapture* saved = saved_capture(*entry);
    if (saved == nullptr) return IpcRejection{k_preview_closed};
    return IpcRawReply{saved->capture_png};
}

IpcReply highlight_start(AppHandle& app, const IpcCall& call) {
    auto rects = IpcArgs(call).rects("rects");
    if (!rects) return IpcRejection{rects.error()};
    auto entry = preview_entry(app).lock();
    SavedCapture* saved = saved_capture(*entry);
    if (saved == nullptr) return IpcRejection{k_preview_closed};
    // Measured on the image without footer, so that no rectangle is checked against the size of
    // the final PNG.
    const auto size = png_size(saved->capture_png);
    if (!size) return IpcRejection{"capture is not a PNG"};
    const std::vector<RawHighlightRect> raw = raw_rects(*rects);
    auto checked = validate_highlight_rects(raw, size->width, size->height);
    if (!checked) return IpcRejection{std::move(checked.error())};

    std::string highlighted_at = format_utc_ms(static_cast<std::int64_t>(now_ms()));
    // Every check has returned by now, so a rejected start leaves an earlier one in place, while
    // an accepted one replaces it. The time is copied here because the reply below takes the
    // string itself; the record and the drawn footer thus carry the same time.
    saved->highlight = HighlightStart{std::move(*checked), highlighted_at};
    // Works on a copy: the stored options belong to the capture, whose own footer has no highlight
    // time.
    FooterOptions options = saved->options;
    options.highlighted_at = std::move(highlighted_at);
    return IpcJsonReply{footer_options_to_json(options)};
}

IpcReply highlight_save(AppHandle& app, const IpcCall& call) {
    // Tested before the slot is emptied, so a request of the wrong kind does not use up the
    // started highlight.
    if (call.body.kind != IpcBodyKind::Raw) return IpcRejection{"no PNG in the request"};
    const std::vector<std::uint8_t>& png = call.body.bytes;

    std::string png_file;
    {
        auto entry = preview_entry(app).lock();
        SavedCapture* saved = saved_capture(*entry);
        if (saved == nullptr) return IpcRejection{k_preview_closed};
        // Used up whatever the write does: a retry starts again, with a new time.
        std::optional<HighlightStart> start = std::exchange(saved->highlight, std::nullopt);
        if (!start) return IpcRejection{"no highlight started"};
        // The entry stays locked while the pair is written, so that no other command sees a
        // half-finished highlight.
        auto written = save_highlight(saved->folder, saved->record, std::move(start->highlighted_at),
                                      std::move(start->rects), png, app.file_ops());
        if (!written) return IpcRejection{fmt::format("Files not written: {}", written.error().text())};
        png_file = std::move(written->highlight_png_file);
    }

    // Only the extension differs within a pair: "a.png" gives "a.json".
    const std::string json_file = std::filesystem::path(png_file).replace_extension("json").string();
    // The pair is already on disk, so a failed copy does not reject the call; its error text goes
    // into the reply's clipboard field.
    auto copied = copy_png_to_clipboard(app, png);

    json::Value reply = json::Value::object();
    reply.set("png", json::Value::string(png_file));
    reply.set("json", json::Value::string(json_file));
    reply.set("clipboard", copied ? json::Value::null() : json::Value::string(std::move(copied.error())));
    return IpcJsonReply{json::to_compact(reply)};
}

}  // namespace tavelmorn
