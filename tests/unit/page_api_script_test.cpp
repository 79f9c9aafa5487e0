// The page API script run in Node with the scheme transport over a scripted fetch: argument kinds,
// replies, rejections, event subscription and delivery, the frozen global and the inert components.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "config/page_scripts.h"
#include "support/test_support.h"

namespace tavelmorn {
namespace {

// Runs in Node 18: a window made of globalThis, an EventTarget for the DOM events and a fetch that
// answers like the native side and records what it was sent.
constexpr const char* k_harness_head = R"JS(
const assert = require('assert');
globalThis.window = globalThis;
const target = new EventTarget();
globalThis.addEventListener = target.addEventListener.bind(target);
globalThis.dispatchEvent = target.dispatchEvent.bind(target);
globalThis.CustomEvent = class extends Event { constructor(type, init) { super(type); this.detail = init.detail; } };
const sent = [];
const subscriptions = [];
globalThis.fetch = async (url, init) => {
  assert.ok(init.body instanceof ArrayBuffer, 'bodies are ArrayBuffers');
  const body = new Uint8Array(init.body);
  sent.push({ url, type: init.headers['Content-Type'], body: Array.from(body) });
  const command = decodeURIComponent(url.slice('tavelmorn-ipc://localhost/'.length));
  const text = (s) => new TextEncoder().encode(s).buffer;
  let status = 200, type = 'application/json', data = text('null');
  if (command === 'get_settings') data = text('{"delay":true}');
  else if (command === 'render_input') { type = 'application/octet-stream'; data = new Uint8Array([7, 8]).buffer; }
  else if (command === 'plugin:event|listen') {
    const event = JSON.parse(new TextDecoder().decode(body)).event;
    if (event === 'refused') { status = 403; type = 'text/plain'; data = text('Command plugin:event|listen not allowed by ACL'); }
    else subscriptions.push(event);
  } else if (command.startsWith('plugin:')) { status = 403; type = 'text/plain'; data = text('Command ' + command + ' not allowed by ACL'); }
  return { status, headers: { get: () => type }, arrayBuffer: async () => data };
};
)JS";

// Runs after the head and the page scripts, inside one async function, so the steps happen
// strictly in turn. That order carries meaning: sent[0] to sent[3] are the first four invoke
// calls, and a call inserted among them shifts the indexes. The view subarray(2, 5) must send only
// its own three bytes, not the whole buffer beneath it. A delivered event reaches only listeners
// of its name, and none after unlisten or after a refused subscription. PASS is printed last, and
// a failed assertion ends the process with status 1.
constexpr const char* k_harness_checks = R"JS(
(async () => {
  const api = window.__TAVELMORN__;
  assert.ok(Object.isFrozen(api));
  assert.deepStrictEqual(Object.keys(window).filter((k) => k.includes('TAVELMORN')), []);
  assert.throws(() => { 'use strict'; window.__TAVELMORN__ = {}; });
  assert.strictEqual(window.__TAVELMORN__, api);

  assert.deepStrictEqual(await api.invoke('get_settings'), { delay: true });
  assert.strictEqual(sent[0].url, 'tavelmorn-ipc://localhost/get_settings');
  assert.strictEqual(sent[0].type, 'application/json');
  assert.strictEqual(new TextDecoder().decode(new Uint8Array(sent[0].body)), '{}');

  assert.strictEqual(await api.invoke('overlay_done', { m: 1, from: [0, 0] }), null);
  assert.strictEqual(new TextDecoder().decode(new Uint8Array(sent[1].body)), '{"m":1,"from":[0,0]}');

  const big = new Uint8Array([0, 1, 2, 3, 4, 5]);
  await api.invoke('highlight_save', big.subarray(2, 5));
  assert.strictEqual(sent[2].type, 'application/octet-stream');
  assert.deepStrictEqual(sent[2].body, [2, 3, 4]);
  await api.invoke('render_output', new Uint8Array([9]).buffer);
  assert.deepStrictEqual(sent[3].body, [9]);

  const raw = await api.invoke('render_input');
  assert.ok(raw instanceof ArrayBuffer);
  assert.deepStrictEqual(Array.from(new Uint8Array(raw)), [7, 8]);

  await assert.rejects(api.invoke('plugin:window|close'), (e) => e === 'Command plugin:window|close not allowed by ACL');

  assert.strictEqual(api.convertFileSrc('frozen-0', 'shot'), 'shot://localhost/frozen-0');
  assert.strictEqual(api.convertFileSrc('preview-a b', 'shot'), 'shot://localhost/preview-a b');

  const seen = [];
  const unlisten = await api.listen('delay', (e) => seen.push(e));
  assert.deepStrictEqual(subscriptions, ['delay']);
  eval(DELIVER_TRUE);
  eval(DELIVER_OTHER);
  assert.deepStrictEqual(seen, [{ event: 'delay', payload: true }]);
  unlisten();
  eval(DELIVER_TRUE);
  assert.strictEqual(seen.length, 1);

  const refusedSeen = [];
  await assert.rejects(api.listen('refused', (e) => refusedSeen.push(e)), (e) => typeof e === 'string');
  eval(DELIVER_REFUSED);
  assert.strictEqual(refusedSeen.length, 0);

  await assert.rejects(api.clipboard.writeText('x'), (e) => e.startsWith('Command plugin:clipboard-manager|write_text'));
  await assert.rejects(api.globalShortcut.register('Alt+Shift+1'), (e) => e.includes('plugin:global-shortcut|register'));
  await assert.rejects(api.updater.check(), (e) => e.includes('plugin:updater|check'));
  assert.ok(Object.isFrozen(api.clipboard));
  api.__plugin('clipboard', () => ({ evil: true }));
  assert.strictEqual(api.clipboard.evil, undefined);
  console.log('PASS');
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// Turns text into a single-quoted JavaScript literal, so that a script can be stored in a constant
// and evaluated later. For example, it's becomes 'it\'s'.
std::string js_literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Without the extra backslash a quote would end the literal early, and a backslash in the
        // script would be consumed when the literal is parsed, before eval sees it.
        if (c == '\'' || c == '\\') out += '\\';
        // A raw line break is not allowed inside a quoted literal, so it is written as backslash
        // and n, and the character itself is skipped.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "'";
}

// Builds one script file from the harness head, the delivery constants, the page scripts and the
// checks, then judges the run by its exit status and output.
TEST(PageApiScriptTest, RunsInNodeAgainstAScriptedNativeSide) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    auto config = build_app_context({}, {{}, ""}, std::nullopt);
    ASSERT_TRUE(config);
    // The head has to come first, because it sets up the window, the event target and the fetch
    // that the later parts use.
    std::string script = k_harness_head;
    // These constants hold script source as text. Nothing is delivered until the checks pass them
    // to eval, which lets one event be sent both before and after unlisten.
    script += "const DELIVER_TRUE = " + js_literal(page_event_script("delay", "true")) + ";\n";
    script += "const DELIVER_OTHER = " + js_literal(page_event_script("permissions", "null")) + ";\n";
    script += "const DELIVER_REFUSED = " + js_literal(page_event_script("refused", "1")) + ";\n";
    for (const auto& page_script : config->page_api_scripts) script += page_script + "\n";
    // Injected twice (a reload of the scripts) the object stays the first one.
    script += config->page_api_scripts[0] + "\n";
    script += k_harness_checks;

    testing::TempDir dir;
    testing::write_file(dir / "harness.js", script);
    // Standard error joins the pipe, so a failed assertion's stack trace lands in the output shown
    // with the test failure.
    std::string command = "node " + (dir / "harness.js").string() + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    // The pipe has been read to its end by now; closing it waits for Node and gives its status.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // A zero status is not enough: Node also exits with 0 when a promise never settles and nothing
    // is left to run. Only PASS shows that the checks reached their end.
    EXPECT_NE(output.find("PASS"), std::string::npos) << output;
}

}  // namespace
}  // namespace tavelmorn
