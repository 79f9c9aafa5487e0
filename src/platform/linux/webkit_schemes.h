#pragma once

// Custom URI scheme requests of WebKitGTK in and out of the program's own request and response
// values. Backend-internal: it pulls in WebKit.

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/gtk_main_queue.h"
#include "platform/linux/gtk_object.h"
#include "platform/uri_scheme.h"

namespace tavelmorn::linux_backend {

// The request as the program sees it: method, path as sent (not percent-decoded), query, headers
// and the whole body. Main thread.
SchemeRequest scheme_request_from(WebKitURISchemeRequest* request);
// The value of one request header (case-insensitive name), none when absent.
std::optional<std::string> scheme_request_header(WebKitURISchemeRequest* request, const char* name);
// Answers the request with status, headers and body. WebKit hands a page the Content-Type only from
// the response's header list, so every header, that one included, goes there. Main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

// One request waiting for its answer, which may come from any thread. It is answered exactly once,
// on the main thread; when the last responder goes without answering, the fallback answers it, so a
// page never waits for a reply that cannot come.
class PendingSchemeRequest : public std::enable_shared_from_this<PendingSchemeRequest> {
  public:
    PendingSchemeRequest(std::weak_ptr<MainQueue> queue, WebKitURISchemeRequest* request,
                         SchemeResponse fallback);
    ~PendingSchemeRequest();
    PendingSchemeRequest(const PendingSchemeRequest&) = delete;
    PendingSchemeRequest& operator=(const PendingSchemeRequest&) = delete;

    // A second answer is ignored.
    void finish(SchemeResponse response);

  private:
    void complete(const SchemeResponse& response);

    std::weak_ptr<MainQueue> m_queue;
    // A reference of its own, released on the main thread once answered.
    GPtr<WebKitURISchemeRequest> m_request;
    std::atomic<bool> m_answered{false};
    SchemeResponse m_fallback;
};

// The responder a handler is given: every copy answers the same pending request.
SchemeResponder scheme_responder(std::shared_ptr<PendingSchemeRequest> pending);

}  // namespace tavelmorn::linux_backend
