#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavelmorn {

// An error of the self-update component, with the text the user reads.
struct UpdaterError {
    std::string message;
    const std::string& text() const { return message; }
};

// One HTTP GET of the updater. The backend adds its own user agent and keeps certificate and host
// verification on; only http and https are followed, redirects included.
struct HttpRequest {
    std::string url;
    // The Accept header: "application/json" for a check, "application/octet-stream" for a download.
    std::string accept;
    // The whole request, answer included.
    std::chrono::milliseconds total_timeout{30'000};
    // No data for this long ends the request.
    std::chrono::milliseconds read_timeout{60'000};
    // A body larger than this fails the request instead of filling the memory.
    std::size_t max_body_bytes = 0;
};

// An answer of any status.
struct HttpResponse {
    int status = 0;
    std::vector<std::uint8_t> body;
};

// The self-update component, cut down to the primitive questions; the endpoint order, the outcome
// rules of a check and the install guard are the program's. Callable from any thread.
class Updater {
  public:
    virtual ~Updater() = default;
    // The keys of this platform's entry in a release manifest's `platforms`, preferred first.
    virtual std::vector<std::string> platform_keys() const = 0;
    // An answer with its status, or an error when there was none (connection, TLS, time-out, a
    // refused redirect, a body past the bound).
    virtual std::expected<HttpResponse, UpdaterError> get(const HttpRequest& request) = 0;
    // Checks a Minisign signature (the base64 text of the whole signature file) of the bytes
    // against a public key (the base64 text of the whole public-key file).
    virtual std::expected<void, UpdaterError> verify_signature(std::span<const std::uint8_t> bytes,
                                                               const std::string& signature,
                                                               const std::string& public_key) = 0;
    // Starts the installer in its passive mode, detached from this process; returns once it runs.
    virtual std::expected<void, UpdaterError> start_installer(std::span<const std::uint8_t> installer) = 0;
    // Ends the process at once with the code; nothing of the program runs after it. A test double
    // records the code and returns.
    virtual void end_process(int code) = 0;
};

}  // namespace tavelmorn
