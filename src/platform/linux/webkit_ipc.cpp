/*
 * Translates between web view requests and the program's IPC types, and recognises addresses of
 * the embedded page. A request becomes an IpcCall through ipc_call_from_request(), and the reply
 * to it becomes a SchemeResponse through ipc_reply_response(), which lets the page's origin read
 * it. Nothing here keeps state; malformed input comes back as nullopt or an error text.
 */
#include "platform/linux/webkit_ipc.h"

#include <algorithm>
#include <cctype>
#include <variant>

namespace tavelmorn::linux_backend {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because std::tolower is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower(a) == lower(b);
}

// The media type of a Content-Type value, without parameters, in lower case.
std::string media_type(std::string_view value) {
    // Without a semicolon find() gives npos and the whole value is kept. "Application/JSON ;
    // charset=utf-8" ends as "application/json".
    std::string_view type = value.substr(0, value.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return lower(type);
}

// Returns -1 for anything but a hex digit, which percent_decode() treats as malformed.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

SchemeResponse text_response(std::uint16_t status, std::string_view content_type, std::string_view text) {
    SchemeResponse response{
        status, {{"Content-Type", std::string(content_type)}}, {text.begin(), text.end()}};
    allow_page_origin(response);
    return response;
}

}  // namespace

std::string page_address(std::string_view url) {
    std::string address(k_page_origin);
    address += '/';
    address += url;
    return address;
}

std::optional<std::string> embedded_page_path(std::string_view address) {
    // The slash belongs to the prefix, so a longer host name that merely begins with the origin
    // does not match.
    const std::string prefix = std::string(k_page_origin) + "/";
    if (!address.starts_with(prefix)) return std::nullopt;
    // Stepping back one character keeps the leading slash: "/a/b?x#y" after the origin gives
    // "/a/b".
    std::string_view rest = address.substr(prefix.size() - 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return std::string(rest);
}

// Both must agree: the view shows an embedded page, and the Origin header, if there is one, equals
// the page origin exactly. Without the header the view's address decides alone.
PageOrigin page_origin_of(std::string_view view_address, std::optional<std::string_view> origin_header) {
    if (!embedded_page_path(view_address)) return PageOrigin::Foreign;
    if (origin_header && *origin_header != k_page_origin) return PageOrigin::Foreign;
    return PageOrigin::Embedded;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape cut short by the end of the text counts as malformed, so "%4" fails the whole
        // decode, while "%2F" gives 2 * 16 + 15 = 47, a slash. A plus sign stays as it is.
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::expected<IpcCall, std::string> ipc_call_from_request(IpcRequest request) {
    if (!iequals(request.method, "POST"))
        return std::unexpected("IPC calls are POST requests, not " + request.method);
    std::string_view path = request.path;
    // Only one slash goes, and before decoding, so an encoded slash stays part of the command.
    if (path.starts_with('/')) path.remove_prefix(1);
    auto command = percent_decode(path);
    if (!command || command->empty() || command->find('\0') != std::string::npos)
        return std::unexpected(std::string("the IPC request names no command"));
    // A missing header and an empty type both end up as "untyped" in the error below.
    const std::string type = request.content_type ? media_type(*request.content_type) : std::string();
    IpcCall call;
    call.command = std::move(*command);
    if (type == "application/json") {
        call.body.kind = IpcBodyKind::Json;
    } else if (type == "application/octet-stream") {
        call.body.kind = IpcBodyKind::Raw;
    } else {
        return std::unexpected("IPC bodies are application/json or application/octet-stream, not " +
                               (type.empty() ? std::string("untyped") : type));
    }
    call.body.bytes = std::move(request.body);
    return call;
}

SchemeResponse ipc_reply_response(const IpcReply& reply) {
    if (const auto* json = std::get_if<IpcJsonReply>(&reply))
        return text_response(200, "application/json", json->json);
    if (const auto* raw = std::get_if<IpcRawReply>(&reply)) {
        SchemeResponse response{200, {{"Content-Type", "application/octet-stream"}}, raw->bytes};
        allow_page_origin(response);
        return response;
    }
    // The rejection is the alternative left over; std::get would throw on any other.
    return text_response(400, "text/plain; charset=utf-8", std::get<IpcRejection>(reply).text);
}

void allow_page_origin(SchemeResponse& response) {
    for (const auto& [name, value] : response.headers) {
        // A header already present, in any letter case, is left alone, so a second call adds no
        // duplicate.
        if (iequals(name, "Access-Control-Allow-Origin")) return;
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(k_page_origin));
}

}  // namespace tavelmorn::linux_backend
