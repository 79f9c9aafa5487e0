// The data side of the WebKitGTK shell, without a display: page addresses and the origin rule, the
// IPC request a call travels in and the response a reply travels back in, the per-user folders,
// the Xft.dpi scale and the monitor lookups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/linux_shell_folders.h"
#include "platform/linux/webkit_ipc.h"
#include "platform/linux/xrandr_monitors.h"

namespace tavelmorn::linux_backend {
namespace {

using ::testing::Contains;
using ::testing::Pair;

std::string header(const SchemeResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return "<none>";
}

// The bytes are copied without a terminating zero, so sizes match what a request or reply body
// carries.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(ShellPages, AddressOfAPageWithItsQuery) {
    EXPECT_EQ(page_address("overlay.html?m=0"), "tavelmorn://localhost/overlay.html?m=0");
    EXPECT_EQ(page_address("settings.html"), "tavelmorn://localhost/settings.html");
}

TEST(ShellPages, EmbeddedPathOnlyOnThePageOrigin) {
    struct Case {
        const char* address;
        std::optional<std::string> path;
    };
    // The path is what stands between the origin and the first ? or #. The origin has to match in
    // full: localhost.example merely begins like it, and the bare origin without a slash holds no
    // path, while a single slash gives "/".
    const Case cases[] = {
        {"tavelmorn://localhost/overlay.html?m=0", "/overlay.html"},
        {"tavelmorn://localhost/preview.html#top", "/preview.html"},
        {"tavelmorn://localhost/", "/"},
        {"tavelmorn://localhost", std::nullopt},
        {"tavelmorn://localhost.example/settings.html", std::nullopt},
        {"tavelmorn://other/settings.html", std::nullopt},
        {"tavelmorn-ipc://localhost/get_settings", std::nullopt},
        {"shot://localhost/frozen-0", std::nullopt},
        {"https://localhost/settings.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(embedded_page_path(c.address), c.path) << c.address;
}

// Two facts have to agree, the address the view shows and the Origin header of the call. Without a
// header the address decides alone.
TEST(ShellPages, OriginOfACallFromTheViewAndTheOriginHeader) {
    EXPECT_EQ(page_origin_of("tavelmorn://localhost/settings.html", std::nullopt), PageOrigin::Embedded);
    EXPECT_EQ(page_origin_of("tavelmorn://localhost/settings.html", "tavelmorn://localhost"),
              PageOrigin::Embedded);
    // A frame of another origin inside an embedded page does not speak for it.
    EXPECT_EQ(page_origin_of("tavelmorn://localhost/settings.html", "https://evil.example"),
              PageOrigin::Foreign);
    // Browsers send the literal text null for an opaque origin, such as that of a sandboxed frame.
    // It is a header that is present and does not match, unlike std::nullopt.
    EXPECT_EQ(page_origin_of("tavelmorn://localhost/settings.html", "null"), PageOrigin::Foreign);
    // The right header does not make up for a view that shows a foreign page.
    EXPECT_EQ(page_origin_of("https://evil.example/", "tavelmorn://localhost"), PageOrigin::Foreign);
    EXPECT_EQ(page_origin_of("", std::nullopt), PageOrigin::Foreign);
}

TEST(ShellIpcRequest, CallFromAPostRequest) {
    // The command is the path without its leading slash, and the body is passed on byte for byte,
    // not parsed.
    auto json = ipc_call_from_request({"POST", "/get_settings", "application/json", bytes("{\"a\":1}")});
    ASSERT_TRUE(json.has_value()) << json.error();
    EXPECT_EQ(json->command, "get_settings");
    EXPECT_EQ(json->body.kind, IpcBodyKind::Json);
    EXPECT_EQ(json->body.bytes, bytes("{\"a\":1}"));
    // Nothing in the request names the window, so the label stays empty here.
    EXPECT_EQ(json->window_label, "");

    // encodeURIComponent of the subscription command, with a media type parameter.
    auto listen = ipc_call_from_request(
        {"POST", "/plugin%3Aevent%7Clisten", "Application/JSON; charset=utf-8", bytes("{}")});
    ASSERT_TRUE(listen.has_value()) << listen.error();
    // %3A decodes to a colon and %7C to a bar. The media type was accepted in spite of its
    // capitals and its charset parameter.
    EXPECT_EQ(listen->command, "plugin:event|listen");

    // The zero and the 0xff would be lost or changed if the body were handled as a C string or as
    // UTF-8 text.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0xff};
    auto raw = ipc_call_from_request({"POST", "/render_output", "application/octet-stream", png});
    ASSERT_TRUE(raw.has_value()) << raw.error();
    EXPECT_EQ(raw->body.kind, IpcBodyKind::Raw);
    EXPECT_EQ(raw->body.bytes, png);
}

TEST(ShellIpcRequest, RequestsThatAreNoCall) {
    struct Case {
        IpcRequest request;
        const char* error;
    };
    // The GET case has no media type either, yet its error names the method, so the method is
    // checked before the body type. A cut-off escape (%2), one that is not hex (%zz) and one that
    // decodes to a zero byte (%00) all count as no command. The last message quotes the media type
    // without its parameter.
    const Case cases[] = {
        {{"GET", "/get_settings", std::nullopt, {}}, "IPC calls are POST requests, not GET"},
        {{"POST", "/", "application/json", {}}, "the IPC request names no command"},
        {{"POST", "", "application/json", {}}, "the IPC request names no command"},
        {{"POST", "/bad%2", "application/json", {}}, "the IPC request names no command"},
        {{"POST", "/bad%zz", "application/json", {}}, "the IPC request names no command"},
        {{"POST", "/nul%00", "application/json", {}}, "the IPC request names no command"},
        {{"POST", "/get_settings", std::nullopt, {}},
         "IPC bodies are application/json or application/octet-stream, not untyped"},
        {{"POST", "/get_settings", "text/plain;charset=UTF-8", {}},
         "IPC bodies are application/json or application/octet-stream, not text/plain"},
    };
    for (const Case& c : cases) {
        auto call = ipc_call_from_request(c.request);
        // Reading error() of a result that holds a value is undefined, so this has to be an
        // ASSERT; it ends the whole test, not just this case.
        ASSERT_FALSE(call.has_value()) << c.request.path;
        EXPECT_EQ(call.error(), c.error) << c.request.path;
    }
}

TEST(ShellIpcReply, ResponsesTheTransportReads) {
    SchemeResponse json = ipc_reply_response(IpcJsonReply{"{\"captured_by\":\"Ann\"}"});
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(header(json, "Content-Type"), "application/json");
    EXPECT_EQ(json.body, bytes("{\"captured_by\":\"Ann\"}"));

    SchemeResponse raw = ipc_reply_response(IpcRawReply{{0, 1, 2, 255}});
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(header(raw, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(raw.body, (std::vector<std::uint8_t>{0, 1, 2, 255}));

    SchemeResponse rejected = ipc_reply_response(IpcRejection{"Command x not allowed by ACL"});
    // Any status but 200 will do here; the message itself travels as the plain text body.
    EXPECT_NE(rejected.status, 200);
    EXPECT_EQ(header(rejected, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(rejected.body, bytes("Command x not allowed by ACL"));

    // The pages are another origin than the IPC scheme: without this header no reply is readable.
    for (const SchemeResponse* r : {&json, &raw, &rejected})
        EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "tavelmorn://localhost");
}

TEST(ShellIpcReply, AllowPageOriginKeepsAHandlersOwnHeader) {
    SchemeResponse response{200, {{"Content-Type", "image/png"}}, {}};
    allow_page_origin(response);
    EXPECT_THAT(response.headers, Contains(Pair("Access-Control-Allow-Origin", "tavelmorn://localhost")));
    // Header names are case-insensitive in HTTP, so the lower-case one has to be recognised. A
    // second header of that name would make a browser refuse the reply.
    SchemeResponse own{200, {{"access-control-allow-origin", "*"}}, {}};
    allow_page_origin(own);
    EXPECT_EQ(own.headers.size(), 1u);
}

TEST(ShellFolders, XdgFoldersWithTheirFallbacks) {
    struct Case {
        XdgEnvironment env;
        std::string config;
        std::string data;
    };
    // The environment lists the home folder, the config variable and the data variable. The last
    // case shows that the home folder may be missing as long as both variables hold absolute
    // paths.
    const Case cases[] = {
        {{"/home/ann", std::nullopt, std::nullopt},
         "/home/ann/.config/app.id",
         "/home/ann/.local/share/app.id"},
        {{"/home/ann", "/xdg/config", "/xdg/data"}, "/xdg/config/app.id", "/xdg/data/app.id"},
        // Empty and relative values are ignored, as the base directory specification says.
        {{"/home/ann", "", "relative/data"}, "/home/ann/.config/app.id", "/home/ann/.local/share/app.id"},
        {{std::nullopt, "/xdg/config", "/xdg/data"}, "/xdg/config/app.id", "/xdg/data/app.id"},
    };
    for (const Case& c : cases) {
        auto config = xdg_config_dir(c.env, "app.id");
        auto data = xdg_data_dir(c.env, "app.id");
        ASSERT_TRUE(config.has_value()) << config.error();
        ASSERT_TRUE(data.has_value()) << data.error();
        EXPECT_EQ(config->string(), c.config);
        EXPECT_EQ(data->string(), c.data);
    }
}

TEST(ShellFolders, NoHomeAndNoVariableIsAnError) {
    const XdgEnvironment none{std::nullopt, std::nullopt, std::nullopt};
    EXPECT_FALSE(xdg_config_dir(none, "app.id").has_value());
    // A relative home folder is as good as none, because the fallback is built on it.
    EXPECT_FALSE(xdg_data_dir({"relative", std::nullopt, std::nullopt}, "app.id").has_value());
    // An empty identifier is refused even with a usable home folder; the path would otherwise be
    // the folder that all programs share.
    EXPECT_FALSE(xdg_config_dir({"/home/ann", std::nullopt, std::nullopt}, "").has_value());
}

TEST(ShellDesktop, ScaleFactorFromXftDpi) {
    struct Case {
        const char* resources;
        double scale;
    };
    // The scale is the dpi value divided by 96, so 144 gives 1.5 and 120 gives 1.25. Zero,
    // negative, unreadable and missing values fall back to 1.0, and the wildcard entry *dpi counts
    // as well.
    const Case cases[] = {
        {"", 1.0},
        {"Xft.dpi:\t96\n", 1.0},
        {"Xft.dpi:\t144\n", 1.5},
        {"Xcursor.size:\t24\nXft.dpi:\t192\nXft.antialias:\t1\n", 2.0},
        {"*dpi:\t120\n", 1.25},
        {"Xft.dpi:\t0\n", 1.0},
        {"Xft.dpi:\t-96\n", 1.0},
        {"Xft.dpi:\tlarge\n", 1.0},
        {"Xft.antialias:\t1\n", 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(xft_scale_factor(std::string_view(c.resources)), c.scale) << c.resources;
}

TEST(ShellDesktop, MonitorAtAPointAndThePrimary) {
    // A monitor holds its left and top edge but not its right and bottom one. The left one covers
    // x from -1920 to -1, the main one x from 0 to 2559, so that no point on the shared edge
    // belongs to both.
    const std::vector<XrandrMonitor> monitors = {
        {1, "left", Bounds{-1920, 0, 1920, 1080}, false},
        {2, "main", Bounds{0, 0, 2560, 1440}, true},
    };
    EXPECT_EQ(monitor_at(monitors, -1920, 0)->id, 1u);
    EXPECT_EQ(monitor_at(monitors, -1, 1079)->id, 1u);
    EXPECT_EQ(monitor_at(monitors, 0, 0)->id, 2u);
    EXPECT_EQ(monitor_at(monitors, 2559, 1439)->id, 2u);
    EXPECT_FALSE(monitor_at(monitors, 2560, 0).has_value());
    // Row 1080 exists on the main monitor, but x = -100 lies over the left one, whose last row is
    // 1079. The point is in the gap below it.
    EXPECT_FALSE(monitor_at(monitors, -100, 1080).has_value());

    EXPECT_EQ(primary_of(monitors)->id, 2u);
    // No monitor flagged primary: the first one stands in for it.
    std::vector<XrandrMonitor> unflagged = monitors;
    unflagged[1].primary = false;
    EXPECT_EQ(primary_of(unflagged)->id, 1u);
    // With no monitors there is nothing to stand in, and the result is empty.
    EXPECT_FALSE(primary_of({}).has_value());
}

}  // namespace
}  // namespace tavelmorn::linux_backend
