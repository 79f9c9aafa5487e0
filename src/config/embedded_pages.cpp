/*
 * Serves the pages built into the program. A request's path, cut at its query, is looked up by
 * exact match; the Brotli data found is unpacked afresh for each request, and the content type
 * follows from the path's ending. An unknown path and a page that fails to unpack both give the
 * not-found response.
 */
#include "config/embedded_pages.h"

#include <brotli/decode.h>

#include <algorithm>

namespace tavelmorn {

std::optional<std::vector<std::uint8_t>> load_embedded_page(std::span<const EmbeddedPage> table,
                                                            std::string_view path) {
    auto it =
        std::find_if(table.begin(), table.end(), [&](const EmbeddedPage& page) { return page.path == path; });
    if (it == table.end()) return std::nullopt;

    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = it->brotli.size();
    const std::uint8_t* next_in = it->brotli.data();
    // This start value makes the loop run at least once. The whole input is supplied up front, so
    // a call for more input means a truncated stream and ends the loop just as an error does.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buffer[16384];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        // The decoder has moved next_out past the bytes it wrote, so only those are appended. A
        // page of 40,000 bytes takes at least three rounds of up to 16,384.
        out.insert(out.end(), buffer, next_out);
    }
    // Released before the result is judged, so the early return below does not leak it.
    BrotliDecoderDestroyInstance(decoder);
    // A stream that stops early or carries bytes after its end is a damaged build, not a page.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

std::string page_content_type(std::string_view path) {
    auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
    // Suffixes are compared with case, so "logo.PNG" falls through to the general binary type.
    if (ends_with(".html")) return "text/html; charset=utf-8";
    if (ends_with(".js") || ends_with(".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(".css")) return "text/css; charset=utf-8";
    if (ends_with(".json")) return "application/json";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".svg")) return "image/svg+xml";
    if (ends_with(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

SchemeResponse serve_embedded_page(std::span<const EmbeddedPage> table, const SchemeRequest& request) {
    std::string_view path = request.path;
    // "/a.html?x=1" becomes "/a.html"; with the query kept, neither the table lookup nor the
    // suffix test would match.
    if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    auto page = load_embedded_page(table, path);
    if (!page) return SchemeResponse::not_found();
    return SchemeResponse{200, {{"Content-Type", page_content_type(path)}}, std::move(*page)};
}

}  // namespace tavelmorn
