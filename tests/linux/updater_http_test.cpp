// The updater's HTTP client against servers on the loopback interface: the check's endpoint order
// and statuses through the program's rules, the headers it sends, the end of a request that stops
// sending (the read timeout, injected short here), TLS with a certificate that is not trusted,
// redirects to another scheme, and bodies past the bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/updater/update_check.h"
#include "config/app_config.h"
#include "loopback_http_server.h"
#include "platform/linux/linux_updater.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

using linux_backend::CurlHttpOptions;
using linux_backend::LinuxUpdater;
using ::testing::HasSubstr;
using testing::LoopbackAnswer;
using testing::LoopbackHttpServer;
using testing::LoopbackTls;
using namespace std::chrono_literals;

// A failed start is recorded with EXPECT, which does not stop the test, and comes back as a null
// pointer. Each caller therefore needs its own ASSERT_TRUE before using the server. The streamed
// server.error() is evaluated only when the expectation fails, so it is never read from a server
// that started.
std::unique_ptr<LoopbackHttpServer> serve(LoopbackTls tls = LoopbackTls::Off) {
    auto server = LoopbackHttpServer::start(tls);
    EXPECT_TRUE(server.has_value()) << server.error();
    return server ? std::move(*server) : nullptr;
}

// The 1000-byte bound is the one that ABodyPastTheBoundFails tests from both sides, and bodies in
// the other tests must stay under it. The total time is kept well above the read timeout, so a
// test that shortens read_timeout knows which of the two ended the request.
HttpRequest request(const std::string& url, std::chrono::milliseconds read_timeout = 60s) {
    return HttpRequest{.url = url,
                       .accept = "application/octet-stream",
                       .total_timeout = 120s,
                       .read_timeout = read_timeout,
                       .max_body_bytes = 1000};
}

std::string text(const HttpResponse& response) {
    return std::string(response.body.begin(), response.body.end());
}

// The version is pasted into the JSON without escaping, so it has to be free of quotes and
// backslashes. The single platform entry uses the same key that checker() asks for; with a
// different key the manifest would hold nothing for this platform.
std::string manifest(const std::string& version) {
    return R"({"version":")" + version +
           R"(","platforms":{"linux-x86_64":{"url":"https://x/installer","signature":"c2ln"}}})";
}

// The current version is 0.2.0, so the 0.3.0 and 0.4.0 manifests in the tests both count as newer.
// The order of the endpoints is the order in which they are asked. The parsed version is
// dereferenced unchecked, which holds because the literal is a valid version.
UpdateChecker checker(std::vector<std::string> endpoints) {
    UpdateChecker out;
    out.config.endpoints = std::move(endpoints);
    out.platform_keys = {"linux-x86_64"};
    out.current_version = *parse_semver("0.2.0");
    out.request_timeout = 30s;
    out.client = configure_update_client({});
    return out;
}

TEST(UpdaterHttp, TheCheckAsksTheEndpointsInOrderWithItsHeaders) {
    struct Case {
        const char* name;
        LoopbackAnswer first;
        bool second_asked;
        std::optional<std::string> found;  // the version found; none for no newer release
        std::string error;
    };
    // Only an error status moves the check on to the second endpoint. A 204 is a final answer
    // meaning no newer release, and a successful answer that is not JSON ends the check with an
    // error instead of being skipped.
    const std::vector<Case> cases = {
        {"404 then a manifest", {.status = 404, .reason = "Not Found"}, true, "0.3.0", ""},
        {"500 then a manifest", {.status = 500, .reason = "Internal Server Error"}, true, "0.3.0", ""},
        {"204 ends the check", {.status = 204, .reason = "No Content"}, false, std::nullopt, ""},
        {"a first manifest wins", {.body = manifest("0.4.0")}, false, "0.4.0", ""},
        {"not JSON ends the check", {.body = "<html>"}, false, std::nullopt, "is not JSON"},
    };
    LinuxUpdater updater;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh servers for each case start with empty request logs, so the counts checked below
        // belong to this case alone.
        auto first = serve();
        auto second = serve();
        ASSERT_TRUE(first && second);
        first->route("/api/plinthcast/update", c.first);
        // The second server offers 0.3.0 in every case. If the check wrongly went on after a 204,
        // it would find a version where none is expected; after the 0.4.0 manifest it could show
        // the wrong one.
        second->route("/plinthcast/latest.json", {.body = manifest("0.3.0")});
        UpdateCheckResult result = check_for_update(
            updater, checker({first->url("/api/plinthcast/update"), second->url("/plinthcast/latest.json")}));
        // There are three outcomes: an error, a success holding no release, and a success holding
        // one. The 204 case is the middle one, so the outer result is true while the inner
        // optional is empty.
        if (!c.error.empty()) {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error().text(), HasSubstr(c.error));
        } else {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(result->has_value(), c.found.has_value());
            // The EXPECT above lets the test go on after a mismatch, so both optionals are tested
            // again before either is dereferenced.
            if (*result && c.found) {
                EXPECT_EQ((*result)->version, *c.found);
            }
        }
        // This one is an ASSERT because the first request is indexed just below, which would be
        // out of range on an empty log.
        ASSERT_EQ(first->requests().size(), 1u);
        EXPECT_EQ(second->requests().size(), c.second_asked ? 1u : 0u);
        const testing::LoopbackRequest asked = first->requests()[0];
        EXPECT_EQ(asked.method, "GET");
        // Header names are looked up in lower case. A header that was not sent makes at() throw,
        // which fails the test.
        EXPECT_EQ(asked.headers.at("accept"), "application/json");
        EXPECT_EQ(asked.headers.at("user-agent"), "tavelmorn-screenshot/0.2.0");
    }
}

TEST(UpdaterHttp, ANonSuccessStatusIsAnAnswerNotAnError) {
    auto server = serve();
    ASSERT_TRUE(server);
    server->route("/installer", {.status = 404, .reason = "Whatever", .body = "gone"});
    auto response = LinuxUpdater().get(request(server->url("/installer")));
    // The result is false only when no usable answer arrived. A 404 therefore counts as a success
    // here, and callers have to look at the status themselves.
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(server->requests()[0].headers.at("accept"), "application/octet-stream");
}

TEST(UpdaterHttp, AnUnreachableEndpointIsAnError) {
    // A port that was free a moment ago: the server is gone.
    std::string url;
    {
        // The server is destroyed at the end of this block, while the URL is copied out so that
        // the request can still name its port.
        auto server = serve();
        ASSERT_TRUE(server);
        url = server->url("/update");
    }
    auto response = LinuxUpdater().get(request(url));
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().text(), HasSubstr("error sending request for url (" + url + ")"));
}

TEST(UpdaterHttp, AServerThatStopsSendingEndsTheRequestAfterTheReadTimeout) {
    struct Case {
        const char* name;
        LoopbackAnswer answer;
    };
    // The 900-byte body stays under the 1000-byte bound, so the size limit cannot be what ends the
    // request. The first case goes quiet after 100 bytes; the second sends nothing, which shows
    // that the read timeout also covers the wait for the status line.
    const std::vector<Case> cases = {
        {"in the body", {.body = std::string(900, 'x'), .stall_after = 100}},
        {"before the head", {.silent = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serve();
        ASSERT_TRUE(server);
        server->route("/slow", c.answer);
        // The total time is far away: only the read timeout can end it.
        auto response = LinuxUpdater().get(request(server->url("/slow"), 700ms));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().text(),
                  "the request to " + server->url("/slow") + " timed out: no data for 700 ms");
    }
}

TEST(UpdaterHttp, ABodyPastTheBoundFails) {
    // With a Content-Length the excess can be known before the body is read; without one it shows
    // only as the bytes are counted. Both ways must end in the same error text.
    for (bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "announced by Content-Length" : "found while reading");
        auto server = serve();
        ASSERT_TRUE(server);
        server->route("/big", {.body = std::string(5000, 'x'), .no_length = !with_length});
        // Exactly 1000 bytes equals the limit and must pass, so the bound is inclusive.
        server->route("/fits", {.body = std::string(1000, 'x'), .no_length = !with_length});
        auto response = LinuxUpdater().get(request(server->url("/big")));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().text(),
                  "the answer of " + server->url("/big") + " is larger than the limit of 1000 bytes");
        auto fits = LinuxUpdater().get(request(server->url("/fits")));
        ASSERT_TRUE(fits) << fits.error().text();
        EXPECT_EQ(fits->body.size(), 1000u);
    }
}

TEST(UpdaterHttp, TlsIsVerified) {
    auto server = serve(LoopbackTls::SelfSigned);
    ASSERT_TRUE(server);
    server->route("/update", {.body = "trusted"});
    // The system's authorities do not know the test's certificate.
    auto refused = LinuxUpdater().get(request(server->url("/update")));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(), HasSubstr("certificate"));

    testing::TempDir dir;
    // The self-signed certificate is its own issuer, so handing it over as the CA file is enough
    // to make it trusted. The server and the route stay the same, so only the trust settings
    // differ between the refused request and the accepted one.
    testing::write_file(dir / "ca.pem", server->certificate_pem());
    LinuxUpdater trusting(CurlHttpOptions{.user_agent = "t", .ca_file = (dir / "ca.pem").string()});
    auto accepted = trusting.get(request(server->url("/update")));
    ASSERT_TRUE(accepted) << accepted.error().text();
    EXPECT_EQ(text(*accepted), "trusted");
}

TEST(UpdaterHttp, RedirectsStayOnHttpAndHttps) {
    auto plain = serve();
    auto secure = serve(LoopbackTls::SelfSigned);
    ASSERT_TRUE(plain && secure);
    testing::TempDir dir;
    testing::write_file(dir / "ca.pem", secure->certificate_pem());
    // Trusting the secure server's certificate matters for the /down route: the handshake has to
    // succeed, or the request would fail before the redirect was ever seen.
    LinuxUpdater updater(CurlHttpOptions{.user_agent = "t", .ca_file = (dir / "ca.pem").string()});

    plain->route("/target", {.body = "landed"});
    // The Location is relative, so it must be resolved against the address that was asked.
    plain->route("/same", {.status = 302, .reason = "Found", .headers = {{"Location", "/target"}}});
    plain->route("/file",
                 {.status = 302, .reason = "Found", .headers = {{"Location", "file:///etc/passwd"}}});
    plain->route("/ftp", {.status = 301, .reason = "Moved", .headers = {{"Location", "ftp://127.0.0.1/x"}}});
    // This route redirects to itself, so the request can end only if the client gives up
    // following.
    plain->route("/loop", {.status = 302, .reason = "Found", .headers = {{"Location", "/loop"}}});
    secure->route("/down",
                  {.status = 302, .reason = "Found", .headers = {{"Location", plain->url("/target")}}});

    auto followed = updater.get(request(plain->url("/same")));
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(text(*followed), "landed");
    for (const char* path : {"/file", "/ftp", "/loop"}) {
        SCOPED_TRACE(path);
        auto response = updater.get(request(plain->url(path)));
        // The status is read only when the expectation fails, and that is exactly when the
        // response holds a value.
        EXPECT_FALSE(response) << "followed to status " << response->status;
    }
    // An https address never falls back to plain http.
    const std::size_t before = plain->requests().size();
    auto downgraded = updater.get(request(secure->url("/down")));
    EXPECT_FALSE(downgraded);
    EXPECT_EQ(plain->requests().size(), before);
}

TEST(UpdaterHttp, OnlyHttpAndHttpsAddressesAreFetched) {
    testing::TempDir dir;
    // The file really exists, so a refusal cannot be explained by a missing file.
    testing::write_file(dir / "local", "local file");
    for (const std::string& url :
         {"file://" + (dir / "local").string(), std::string("ftp://127.0.0.1:1/x")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(LinuxUpdater().get(request(url)));
    }
}

TEST(UpdaterHttp, ThePlatformKeyNamesLinux) {
    EXPECT_EQ(LinuxUpdater().platform_keys(), std::vector<std::string>{"linux-x86_64"});
}

}  // namespace
}  // namespace tavelmorn
