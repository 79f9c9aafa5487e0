#pragma once

#include <string>
#include <string_view>

namespace tavelmorn {

// How the page API reaches the native side: the JavaScript text of an object with two functions.
//   send(command, contentType, body: ArrayBuffer) -> Promise<{status, type, data: ArrayBuffer}>
//     status 200 is success: type "application/json" (the reply's JSON text) or
//     "application/octet-stream" (raw bytes); any other status is a rejection whose data is the
//     rejection text in UTF-8.
//   attach(deliver) -> undefined: arranges that deliver(event, payload) is called for every event
//     the native side emits to this window.
// Every backend plugs its own transport into the same page API; pages never see it.
struct PageTransport {
    std::string js_object;
};

// The transport of a web view whose custom URI schemes receive request bodies (WebKitGTK): a POST of
// the body as an ArrayBuffer to <ipc_base><command> (a Blob body crashes WebKitGTK's web process),
// and events as the DOM event "tavelmorn:event" that page_event_script dispatches.
PageTransport scheme_post_transport(std::string_view ipc_base = "tavelmorn-ipc://localhost/");

// The JavaScript the native side evaluates in a window to deliver one event; payload_json is the
// payload's JSON text.
std::string page_event_script(std::string_view event, std::string_view payload_json);

// Page script 1: defines the frozen global window.__TAVELMORN__ with invoke, convertFileSrc and
// listen, and nothing else.
std::string page_api_script(const PageTransport& transport);
// Page scripts 2 to 4: the components' page APIs on the same object. Their commands are granted to
// no window, so every call is refused.
std::string clipboard_page_api_script();
std::string global_shortcut_page_api_script();
std::string updater_page_api_script();

}  // namespace tavelmorn
