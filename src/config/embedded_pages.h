#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uri_scheme.h"

namespace tavelmorn {

// One file of ui/, compressed with Brotli at build time and keyed by its path with a leading "/".
struct EmbeddedPage {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

// The files of ui/ that the build embedded, sorted by path (generated at build time).
std::span<const EmbeddedPage> embedded_page_table();
// The bundle icons, as committed in icons/ (generated at build time; empty when a file was missing).
std::span<const std::uint8_t> embedded_icon_png_32();
std::span<const std::uint8_t> embedded_icon_png_128();

// The decompressed bytes of a page, none for a path not in the table or a damaged entry.
std::optional<std::vector<std::uint8_t>> load_embedded_page(std::span<const EmbeddedPage> table,
                                                            std::string_view path);
// The Content-Type for a page path by its extension.
std::string page_content_type(std::string_view path);

// The answer to a window's request for an embedded page: 200 with the page and its Content-Type,
// or an empty 404 for a path that is not in the table. The query is not part of the path.
SchemeResponse serve_embedded_page(std::span<const EmbeddedPage> table, const SchemeRequest& request);

}  // namespace tavelmorn
