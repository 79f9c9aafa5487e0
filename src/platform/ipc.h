#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tavelmorn {

// Where the calling page came from. Only the program's own embedded pages may call anything; the
// shell decides this from the web view's loaded address, never from what the page sends.
enum class PageOrigin : std::uint8_t {
    Embedded,
    Foreign,
};

// How a page sent its argument: a JSON argument object ("application/json") or a byte array
// ("application/octet-stream").
enum class IpcBodyKind : std::uint8_t {
    Json,
    Raw,
};

struct IpcBody {
    IpcBodyKind kind = IpcBodyKind::Json;
    // The JSON text of the argument object, or the raw bytes.
    std::vector<std::uint8_t> bytes;

    static IpcBody json(std::string_view text) { return {IpcBodyKind::Json, {text.begin(), text.end()}}; }
    static IpcBody raw(std::vector<std::uint8_t> data) { return {IpcBodyKind::Raw, std::move(data)}; }
};

// One command call as the shell delivers it. The window label is the shell's knowledge of which web
// view made the request; no page can choose it.
struct IpcCall {
    std::string command;
    std::string window_label;
    PageOrigin origin = PageOrigin::Embedded;
    IpcBody body;
};

// Success with a JSON value, already written in the compact form ("null" for commands that return
// nothing).
struct IpcJsonReply {
    std::string json;
    bool operator==(const IpcJsonReply&) const = default;
};
// Success with raw bytes; the page receives an ArrayBuffer.
struct IpcRawReply {
    std::vector<std::uint8_t> bytes;
    bool operator==(const IpcRawReply&) const = default;
};
// The call failed; the page's promise rejects with this text.
struct IpcRejection {
    std::string text;
    bool operator==(const IpcRejection&) const = default;
};

using IpcReply = std::variant<IpcJsonReply, IpcRawReply, IpcRejection>;

// Answers one call exactly once, from any thread.
using IpcResponder = std::function<void(IpcReply)>;
// The program's entry for every call; the shell runs it on the main thread.
using IpcHandler = std::function<void(IpcCall, IpcResponder)>;

}  // namespace tavelmorn
