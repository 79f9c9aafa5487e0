/*
 * Translates between WebKitGTK's URI scheme requests and the program's own SchemeRequest and
 * SchemeResponse values, and keeps a request alive until its answer is ready. An incoming request
 * is copied out in full, so the result does not depend on the WebKit object. An answer travels
 * from a responder to the shared PendingSchemeRequest, whose finish() accepts the first one and
 * brings it to the main thread; there complete() sends it and drops the reference. While m_request
 * is set the request is still unanswered, and the destructor relies on that to send the fallback.
 */
#include "platform/linux/webkit_schemes.h"

#include <libsoup/soup.h>

#include <string_view>
#include <utility>

#include "platform/linux/gtk_object.h"

namespace tavelmorn::linux_backend {
namespace {

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
    std::vector<std::uint8_t> body;
    GPtr<GInputStream> stream = GPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    // WebKit hands over a body it already holds in memory, so reading it blocks on nothing.
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        // Zero is the end of the stream and a negative count is a read error; both end the loop,
        // and the caller gets the bytes read up to then.
        if (n <= 0) break;
        body.insert(body.end(), buffer, buffer + n);
    }
    return body;
}

}  // namespace

SchemeRequest scheme_request_from(WebKitURISchemeRequest* request) {
    SchemeRequest out;
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method != nullptr ? method : "GET";
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    out.path = path != nullptr ? path : "";
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view address = uri != nullptr ? uri : "";
    // The fragment is cut before the query is looked for, so a '?' behind the '#' does not count:
    // "p?a=1#b?c" gives the query "a=1". Without a '#', find returns npos and substr keeps the
    // whole address.
    address = address.substr(0, address.find('#'));
    if (auto q = address.find('?'); q != std::string_view::npos)
        out.query = std::string(address.substr(q + 1));
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
    }
    out.body = read_body(request);
    return out;
}

std::optional<std::string> scheme_request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GPtr<GInputStream> stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, and g_bytes_new copied the body, so the
    // response need not outlive this call.
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> answer = GPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(answer.get(), response.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    }
    // The response takes ownership of the header list here, so this function does not free it.
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

PendingSchemeRequest::PendingSchemeRequest(std::weak_ptr<MainQueue> queue, WebKitURISchemeRequest* request,
                                           SchemeResponse fallback)
    : m_queue(std::move(queue)),
      m_request(GPtr<WebKitURISchemeRequest>::ref(request)),
      m_fallback(std::move(fallback)) {}

PendingSchemeRequest::~PendingSchemeRequest() {
    // complete() empties m_request after sending, so an answered request ends here.
    if (!m_request) return;
    // Still unanswered (or answered into a queue that was dropped): the fallback answers.
    std::shared_ptr<MainQueue> queue = m_queue.lock();
    if (queue && queue->on_main_thread()) {
        finish_scheme_request(m_request.get(), m_fallback);
        return;
    }
    // Off the main thread the answer and the release go there. A task the queue drops is destroyed
    // on the main thread too; only when nothing takes the task any more is the reference left to
    // the process's end rather than released here.
    auto owned = std::make_shared<GPtr<WebKitURISchemeRequest>>(std::move(m_request));
    // The task and this scope share the holder: if the post fails, the reference is still
    // reachable below for abandon().
    if (queue && queue->post([owned, fallback = std::move(m_fallback)] {
            finish_scheme_request(owned->get(), fallback);
            owned->reset();
        }))
        return;
    owned->abandon();
}

void PendingSchemeRequest::finish(SchemeResponse response) {
    // The exchange lets one caller through even when two threads answer at the same moment. The
    // flag means that an answer was accepted, not that it was sent.
    if (m_answered.exchange(true)) return;
    std::shared_ptr<MainQueue> queue = m_queue.lock();
    if (!queue) return;
    // On the main thread the answer goes out before finish() returns. From another thread the task
    // holds a shared reference, so this object outlives its last responder until the task has run
    // or been dropped.
    if (queue->on_main_thread()) {
        complete(response);
        return;
    }
    (void)queue->post(
        [self = shared_from_this(), response = std::move(response)] { self->complete(response); });
}

void PendingSchemeRequest::complete(const SchemeResponse& response) {
    if (!m_request) return;
    finish_scheme_request(m_request.get(), response);
    m_request.reset();
}

SchemeResponder scheme_responder(std::shared_ptr<PendingSchemeRequest> pending) {
    return [pending = std::move(pending)](SchemeResponse response) { pending->finish(std::move(response)); };
}

}  // namespace tavelmorn::linux_backend
