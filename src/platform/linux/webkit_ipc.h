#pragma once

// How pages and IPC calls travel in the WebKitGTK shell, as plain data: the addresses of the
// program's pages, the POST request that carries one call, and the response that answers it. The
// WebKit glue (webkit_schemes.cpp) only moves these values in and out of WebKit objects.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc.h"
#include "platform/uri_scheme.h"

namespace tavelmorn::linux_backend {

// The scheme the embedded pages are served from, and their origin ("tavelmorn://localhost").
inline constexpr std::string_view k_page_scheme = "tavelmorn";
inline constexpr std::string_view k_page_origin = "tavelmorn://localhost";
// The scheme that carries IPC calls; the page API's transport posts to "tavelmorn-ipc://localhost/<command>".
inline constexpr std::string_view k_ipc_scheme = "tavelmorn-ipc";

// The address a window loads for a page path with its query ("overlay.html?m=0").
std::string page_address(std::string_view url);

// The page path (with its leading "/", without query and fragment) of an address on the page
// origin; none for any other address.
std::optional<std::string> embedded_page_path(std::string_view address);

// Whether a call comes from one of the program's own pages: the web view that made it shows an
// address on the page origin, and the request's Origin header, when WebKit sent one, is that origin
// too (a frame of another origin inside the page would otherwise speak for it).
PageOrigin page_origin_of(std::string_view view_address, std::optional<std::string_view> origin_header);

// The parts of one IPC request that the call is made from.
struct IpcRequest {
    std::string method;
    // The request path as sent: "/" and the percent-encoded command name.
    std::string path;
    std::optional<std::string> content_type;
    std::vector<std::uint8_t> body;
};

// The call a request stands for, label and origin still to be filled in by the shell; an error text
// (answered as a rejection) for a request that is not a call.
std::expected<IpcCall, std::string> ipc_call_from_request(IpcRequest request);

// The response that carries a reply back to the page API's transport: 200 with "application/json"
// or "application/octet-stream", or 400 with the rejection text. Every response of the IPC scheme
// allows the page origin to read it (the pages and the IPC scheme are different origins).
SchemeResponse ipc_reply_response(const IpcReply& reply);

// Percent-decoding of a path segment; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// Adds the header that lets the program's pages read a response of another scheme of the program
// (the IPC and "shot" schemes), unless the handler set one itself.
void allow_page_origin(SchemeResponse& response);

}  // namespace tavelmorn::linux_backend
