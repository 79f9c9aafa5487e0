#include "platform/linux/curl_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace tavelmorn::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long k_max_redirects = 5;

struct CurlEasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// What the callbacks of one transfer share.
struct Transfer {
    std::vector<std::uint8_t> body;
    std::size_t max_body_bytes = 0;
    bool too_large = false;
    Clock::time_point last_data = Clock::now();
    std::chrono::milliseconds read_timeout{0};
    bool stalled = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->last_data = Clock::now();
    if (bytes > transfer->max_body_bytes - transfer->body.size()) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.insert(transfer->body.end(), data, data + bytes);
    return bytes;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (Clock::now() - transfer->last_data >= transfer->read_timeout) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
    return fmt::format("{} ms", duration.count());
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<HttpResponse, UpdaterError> curl_get(const HttpRequest& request,
                                                   const CurlHttpOptions& options) {
    global_init();
    CurlEasy curl(curl_easy_init());
    if (!curl) return std::unexpected(UpdaterError{"the HTTP client could not be created"});
    Transfer transfer;
    transfer.max_body_bytes = request.max_body_bytes;
    transfer.read_timeout = request.read_timeout;
    CurlList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // An address that asked for TLS never falls back to plain http through a redirect.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.url.starts_with("https:") ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, k_max_redirects);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return std::unexpected(
                UpdaterError{fmt::format("the answer of {} is larger than the limit of {} bytes", request.url,
                                         request.max_body_bytes)});
        if (transfer.stalled)
            return std::unexpected(
                UpdaterError{fmt::format("the request to {} timed out: no data for {}", request.url,
                                         duration_text(request.read_timeout))});
        if (code == CURLE_OPERATION_TIMEDOUT)
            return std::unexpected(UpdaterError{fmt::format(
                "the request to {} timed out after {}", request.url, duration_text(request.total_timeout))});
        const std::string detail =
            error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
        return std::unexpected(
            UpdaterError{fmt::format("error sending request for url ({}): {}", request.url, detail)});
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<int>(status), std::move(transfer.body)};
}

}  // namespace tavelmorn::linux_backend
