#include "config/page_scripts.h"

#include "base/json_writer.h"

namespace tavelmorn {
namespace {

// The page API. Pages reach the native side only through this object. Choices where the contract
// leaves room: invoke() with no argument sends {}; a plain object or any other non-byte value is
// sent as JSON; a Uint8Array (or any typed-array view) or ArrayBuffer is sent as raw bytes, copied
// into an ArrayBuffer of exactly its length. A handler added by listen() is attached only once
// the native side accepted the subscription, so a refused listen never sees events; unlisten only
// detaches the page's handler (removing a subscription is no command of the page's). Component
// APIs are attached once each by name through __plugin, before anything else can run.
constexpr std::string_view k_page_api = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TAVELMORN__')) return;
  const transport = (@TRANSPORT@);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const listeners = new Map();
  let nextListener = 1;
  const components = Object.create(null);
  const componentNames = ['clipboard', 'globalShortcut', 'updater'];

  function exactBuffer(view) {
    return view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength);
  }

  function invoke(command, args) {
    let type = 'application/json';
    let body;
    if (args instanceof ArrayBuffer) {
      type = 'application/octet-stream';
      body = args.slice(0);
    } else if (ArrayBuffer.isView(args)) {
      type = 'application/octet-stream';
      body = exactBuffer(args);
    } else {
      body = exactBuffer(encoder.encode(JSON.stringify(args === undefined ? {} : args)));
    }
    return Promise.resolve()
      .then(() => transport.send(String(command), type, body))
      .then((reply) => {
        if (reply.status !== 200) throw decoder.decode(reply.data);
        if (String(reply.type).startsWith('application/json')) return JSON.parse(decoder.decode(reply.data));
        return reply.data;
      }, (error) => { throw String(error); });
  }

  function convertFileSrc(path, scheme) {
    return (scheme === undefined ? 'asset' : String(scheme)) + '://localhost/' + String(path);
  }

  function listen(event, handler) {
    const name = String(event);
    return invoke('plugin:event|listen', { event: name }).then(() => {
      const id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return function unlisten() {
        const forEvent = listeners.get(name);
        if (forEvent) forEvent.delete(id);
      };
    });
  }

  transport.attach(function deliver(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try { handler({ event: event, payload: payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  });

  const api = { invoke: invoke, convertFileSrc: convertFileSrc, listen: listen };
  for (const name of componentNames) {
    Object.defineProperty(api, name, { enumerable: true, get: () => components[name] });
  }
  Object.defineProperty(api, '__plugin', {
    value: function (name, make) {
      if (!componentNames.includes(name) || components[name] !== undefined) return;
      components[name] = Object.freeze(make(invoke));
    },
  });
  Object.defineProperty(window, '__TAVELMORN__', { value: Object.freeze(api), enumerable: false,
                                                   writable: false, configurable: false });
})();
)JS";

constexpr std::string_view k_scheme_transport = R"JS({
  send: function (command, type, body) {
    return fetch('@BASE@' + encodeURIComponent(command), {
      method: 'POST', headers: { 'Content-Type': type }, body: body,
    }).then((r) => r.arrayBuffer().then((data) => ({
      status: r.status, type: r.headers.get('Content-Type') || '', data: data,
    })));
  },
  attach: function (deliver) {
    window.addEventListener('tavelmorn:event', (e) => {
      if (e.detail && typeof e.detail.event === 'string') deliver(e.detail.event, e.detail.payload);
    });
  },
})JS";

constexpr std::string_view k_clipboard = R"JS((function () {
  const t = window.__TAVELMORN__;
  if (!t || typeof t.__plugin !== 'function') return;
  t.__plugin('clipboard', (invoke) => ({
    writeText: (text) => invoke('plugin:clipboard-manager|write_text', { text: String(text) }),
    readText: () => invoke('plugin:clipboard-manager|read_text', {}),
    writeImage: (bytes) => invoke('plugin:clipboard-manager|write_image', bytes),
    clear: () => invoke('plugin:clipboard-manager|clear', {}),
  }));
})();
)JS";

constexpr std::string_view k_global_shortcut = R"JS((function () {
  const t = window.__TAVELMORN__;
  if (!t || typeof t.__plugin !== 'function') return;
  t.__plugin('globalShortcut', (invoke) => ({
    register: (shortcut) => invoke('plugin:global-shortcut|register', { shortcuts: [].concat(shortcut) }),
    unregister: (shortcut) => invoke('plugin:global-shortcut|unregister', { shortcuts: [].concat(shortcut) }),
    unregisterAll: () => invoke('plugin:global-shortcut|unregister_all', {}),
    isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut: String(shortcut) }),
  }));
})();
)JS";

constexpr std::string_view k_updater = R"JS((function () {
  const t = window.__TAVELMORN__;
  if (!t || typeof t.__plugin !== 'function') return;
  t.__plugin('updater', (invoke) => ({
    check: (options) => invoke('plugin:updater|check', options || {}),
    download: (rid) => invoke('plugin:updater|download', { rid: rid }),
    install: (rid) => invoke('plugin:updater|install', { rid: rid }),
    downloadAndInstall: (rid) => invoke('plugin:updater|download_and_install', { rid: rid }),
  }));
})();
)JS";

std::string replace_once(std::string_view text, std::string_view marker, std::string_view value) {
    std::string out(text);
    auto pos = out.find(marker);
    if (pos != std::string::npos) out.replace(pos, marker.size(), value);
    return out;
}

// A JavaScript string body (without quotes) that is also safe inside a script element.
std::string js_string_body(std::string_view text) {
    std::string quoted;
    json::append_string(quoted, text);
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\'')
            out += "\\'";
        else if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

}  // namespace

PageTransport scheme_post_transport(std::string_view ipc_base) {
    return {replace_once(k_scheme_transport, "@BASE@", js_string_body(ipc_base))};
}

std::string page_event_script(std::string_view event, std::string_view payload_json) {
    std::string name;
    json::append_string(name, event);
    return "window.dispatchEvent(new CustomEvent('tavelmorn:event', { detail: { event: " + name +
           ", payload: " + std::string(payload_json) + " } }));";
}

std::string page_api_script(const PageTransport& transport) {
    return replace_once(k_page_api, "@TRANSPORT@", transport.js_object);
}

std::string clipboard_page_api_script() {
    return std::string(k_clipboard);
}
std::string global_shortcut_page_api_script() {
    return std::string(k_global_shortcut);
}
std::string updater_page_api_script() {
    return std::string(k_updater);
}

}  // namespace tavelmorn
