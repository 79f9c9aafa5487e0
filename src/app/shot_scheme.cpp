/*
 * Turns the path of an image request into PNG bytes. The path is stripped to a bare name, the name
 * selects a frozen monitor image or the open preview, and the bytes are copied out under that
 * source's lock. A name of neither kind, an index out of range or an id other than the open one
 * leaves the image empty and ends in the not-found answer.
 */
#include "app/shot_scheme.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "app/state.h"

namespace tavelmorn {
namespace {

// Decimal digits only, one leading "+" allowed, at most 2^64 - 1.
std::optional<std::uint64_t> parse_index(std::string_view text) {
    // from_chars accepts no plus sign, so one is removed first: "+2" gives 2, while "+" and "++2"
    // give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void serve_shot(AppHandle& app, const SchemeRequest& request, const SchemeResponder& respond) {
    State& state = app.state<State>();
    std::string_view path = request.path;
    // The shell hands the query apart; a path that still carries one is cut at it all the same.
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    while (path.starts_with('/')) path.remove_prefix(1);

    std::optional<std::vector<std::uint8_t>> image;
    constexpr std::string_view frozen = "frozen-";
    constexpr std::string_view preview = "preview-";
    std::optional<std::uint64_t> index;
    if (path.size() >= 8 && path.starts_with(frozen)) index = parse_index(path.substr(frozen.size()));
    if (index) {
        auto capture = state.capture.lock();
        // Compared in 64 bits before the cast, so a huge index cannot shrink into a valid one.
        if (*index < capture->frozen.size()) image = capture->frozen[static_cast<std::size_t>(*index)].png;
    } else if (path.size() >= 8 && path.starts_with(preview)) {
        std::string_view id = path.substr(preview.size());
        auto entry = state.preview_entry.lock();
        if (entry->has_value() && (*entry)->id == id) image = preview_image(**entry);
    }

    // The guards ended with their blocks, so respond is called with neither lock held.
    if (!image) {
        respond(SchemeResponse::not_found());
        return;
    }
    respond(SchemeResponse{200, {{"Content-Type", "image/png"}}, std::move(*image)});
}

}  // namespace tavelmorn
