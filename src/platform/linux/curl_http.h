#pragma once

#include <expected>
#include <string>

#include "platform/updater.h"

namespace tavelmorn::linux_backend {

struct CurlHttpOptions {
    std::string user_agent;
    // A CA bundle in place of the system's; only tests that run their own TLS server set it.
    std::string ca_file;
};

// One GET with libcurl: certificate and host verification on, http and https only (an https
// address follows redirects to https only), at most a few redirects, the request's total time, its
// read timeout (no data for that long ends it) and its body bound.
std::expected<HttpResponse, UpdaterError> curl_get(const HttpRequest& request,
                                                   const CurlHttpOptions& options);

}  // namespace tavelmorn::linux_backend
