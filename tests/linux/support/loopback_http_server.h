#pragma once

// An HTTP server on 127.0.0.1 at a free port, for the updater's tests: scripted answers per path
// (a status, headers, a body, or an answer that stops sending), optionally behind TLS with a
// self-signed certificate made at start, and a record of the requests it got.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelmorn::testing {

struct LoopbackAnswer {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Sends the head and this many bytes of the body, then nothing more until the client goes.
    std::optional<std::size_t> stall_after{};
    // Sends nothing at all, not even the head.
    bool silent = false;
    // Leaves out Content-Length and ends the body by closing the connection.
    bool no_length = false;
};

struct LoopbackRequest {
    std::string method;
    std::string path;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
};

enum class LoopbackTls : std::uint8_t { Off, SelfSigned };

class LoopbackHttpServer {
  public:
    static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start(
        LoopbackTls tls = LoopbackTls::Off);
    ~LoopbackHttpServer();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port><path>", or https with TLS.
    std::string url(const std::string& path) const;
    // The answer to every request of the path from now on; 404 for a path without one.
    void route(const std::string& path, LoopbackAnswer answer);
    std::vector<LoopbackRequest> requests() const;
    // The certificate of a TLS server in PEM, for a client that is told to trust it.
    std::string certificate_pem() const;

    struct Impl;

  private:
    explicit LoopbackHttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tavelmorn::testing
