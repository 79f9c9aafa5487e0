// Real pages in real WebKitGTK web views: a page loads from the embedded table with the page API
// injected, its calls travel over the IPC scheme to the handler with the label of the web view that
// made them, and the replies (JSON, raw bytes, rejections) come back to the page; the access check
// of the program refuses what the table does not grant; events reach a page's listener; navigation
// away from the embedded pages is refused; a program scheme ("shot") answers the pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/state.h"
#include "config/app_config.h"
#include "desktop_session.h"
#include "fakes/fake_app.h"
#include "image/png.h"
#include "platform/linux/linux_shell.h"
#include "support/test_support.h"

namespace tavelmorn::linux_backend {
namespace {

using tavelmorn::testing::process_desktop;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The time counts from the construction of the Watchdog in run_pages, so it covers window setup,
// page loads and all round trips of one scenario together, not each step.
constexpr auto k_scenario_limit = 40s;

// Ends a scenario that hangs: the loop is asked to end with code 124.
class Watchdog {
  public:
    // The thread starts in the initializer list and uses the mutex, the condition variable and the
    // flag at once. They are declared before m_thread so that they exist by then; keep m_thread
    // the last member.
    explicit Watchdog(Shell& shell)
        : m_thread([this, &shell] {
              std::unique_lock lock(m_mutex);
              // With a predicate, wait_for returns the predicate's last value, so false means that
              // the limit passed with m_stop still false. A wakeup without a stop goes back to
              // waiting.
              if (!m_cv.wait_for(lock, k_scenario_limit, [this] { return m_stop; })) shell.request_exit(124);
          }) {}
    // Setting the flag under the mutex keeps the notification from being lost between the thread's
    // check and its wait. The join ends all use of the shell before the caller goes on.
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

// What a test checks about a call after the loop has ended. These are copies, because the call
// itself, with its body, is moved on to the scenario's handler.
struct SeenCall {
    std::string command;
    std::string label;
    PageOrigin origin;
    IpcBodyKind kind;
};

// Takes the bytes as they are, with no check of their encoding; an empty body gives an empty
// string.
std::string text_of(const IpcBody& body) {
    return std::string(body.bytes.begin(), body.bytes.end());
}

// Each test follows one order: SetUp makes the shell and the config, the test registers a scheme
// if it needs one, run_pages blocks until the loop ends, and then the test reads the reports.
class ShellPages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(process_desktop(), nullptr) << "no desktop";
        ::setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        // The shell is created after both variables are set, so whatever it reads from them lies
        // in this test's temporary directory and not in the user's own.
        auto shell = LinuxShell::create();
        ASSERT_TRUE(shell.has_value()) << shell.error();
        m_shell = std::move(*shell);
        auto config = build_app_context(embedded_page_table(), UpdaterBuildSettings{},
                                        window_icon_from_png(embedded_icon_png_32()));
        ASSERT_TRUE(config.has_value()) << config.error();
        // Shared and const, because a test can hand the same config to an AppHandle through
        // set_config while run_pages builds the shell from it.
        m_config = std::make_shared<const AppConfig>(std::move(*config));
    }

    // Calls named "test:..." are the scenario's own: every other call goes to `others`. A report
    // ("test:report") is kept; the loop ends once `reports_wanted` have come.
    void handle(IpcCall call, IpcResponder respond,
                const std::function<void(IpcCall, IpcResponder)>& others) {
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the call is moved away, and before the report branch, so calls()
            // also holds the "test:report" calls.
            m_calls.push_back({call.command, call.window_label, call.origin, call.body.kind});
        }
        if (call.command == "test:report") {
            std::size_t count = 0;
            {
                std::lock_guard lock(m_mutex);
                // Exceptions are off: a body that is not JSON becomes a discarded value, which
                // still counts as a report, so the loop ends and the test's own checks fail
                // instead of the handler throwing.
                m_reports.push_back(nlohmann::json::parse(text_of(call.body), nullptr, false));
                // Pushed together with the report under one lock, so m_report_labels[i] names the
                // web view that sent m_reports[i].
                m_report_labels.push_back(call.window_label);
                // Read while the lock is still held, so the number belongs to this report even if
                // another one follows at once.
                count = m_reports.size();
            }
            // The page awaits this reply. A script that goes on after its report, such as the one
            // that then calls "test:next", would stand still without it.
            respond(IpcJsonReply{"null"});
            // With two reports wanted, the first gives 1 >= 2 and the loop goes on; the second
            // gives 2 >= 2 and ends it with code 0.
            if (count >= m_reports_wanted) m_shell->request_exit(0);
            return;
        }
        others(std::move(call), std::move(respond));
    }

    // Builds the windows in the setup hook and runs the loop until the reports are in.
    void run_pages(const std::vector<WindowOptions>& windows, std::size_t reports_wanted,
                   const std::function<void(IpcCall, IpcResponder)>& others) {
        // Set before the handler is installed, since handle() reads it without taking the mutex.
        m_reports_wanted = reports_wanted;
        // `others` is captured by copy, so the handler kept by the shell does not depend on this
        // function's parameter. What the scenario's lambda itself captured by reference must still
        // outlive the loop.
        m_shell->set_ipc_handler([this, others](IpcCall call, IpcResponder respond) {
            handle(std::move(call), std::move(respond), others);
        });
        ASSERT_TRUE(m_shell->build(*m_config).has_value());
        // The windows are built from inside the hook, after build(). The first one that fails
        // stops the rest and hands its message back as the hook's error.
        m_shell->set_setup_hook([this, windows]() -> std::expected<void, std::string> {
            for (const WindowOptions& options : windows) {
                if (auto built = m_shell->build_window(options); !built)
                    return std::unexpected(built.error().message);
            }
            return {};
        });
        // Declared just before the loop and destroyed when this function returns, which stops and
        // joins its thread while the shell still exists.
        Watchdog watchdog(*m_shell);
        tavelmorn::fakes::FakeApp rule;
        // Run events go through the program's own on_run_event, on a fake app that is separate
        // from the AppHandle some tests make for their commands.
        const int code = m_shell->run([&](RunEvent& event) { on_run_event(rule.app, event); });
        // Code 124 means the watchdog ended the loop. This check does not stop the test, so each
        // test asserts the number of reports before it indexes them.
        EXPECT_EQ(code, 0) << "the pages did not report in time";
    }

    // Fields not set here keep the defaults of WindowOptions; a test changes the returned value
    // for anything else, such as visible.
    static WindowOptions page(const std::string& label, const std::string& url, const std::string& script) {
        WindowOptions o;
        o.label = label;
        o.url = url;
        o.title = "shell page test " + label;
        o.initialization_script = script;
        return o;
    }

    // Returns a copy made under the mutex, so the caller can iterate without holding it.
    std::vector<SeenCall> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Declared first and therefore destroyed last: the directory outlives the shell that was
    // pointed at it.
    tavelmorn::testing::TempDir m_home;
    std::unique_ptr<LinuxShell> m_shell;
    std::shared_ptr<const AppConfig> m_config;
    // Guards m_calls, m_reports and m_report_labels while the loop runs. The tests read the
    // reports without it, after run_pages has returned.
    std::mutex m_mutex;
    std::vector<SeenCall> m_calls;
    std::vector<nlohmann::json> m_reports;
    std::vector<std::string> m_report_labels;
    std::size_t m_reports_wanted = 1;
};

// settle() turns a rejection into the value {err: ...}, so a refused call becomes data and the
// script still reaches its report. The subarray is a view at offset 1 of a longer buffer: [8,7]
// must go out, not the whole [9,8,7,6,5]. The big array gets a mark at each 4096th byte, 3072 in
// all, so that lost or shifted blocks show in the comparison.
constexpr const char* k_call_script = R"JS(
window.addEventListener('DOMContentLoaded', async () => {
  const t = window.__TAVELMORN__;
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const out = {};
  out.json = await settle(t.invoke('echo_json', { a: 1, text: 'Grüße' }));
  out.omitted = await settle(t.invoke('echo_json'));
  const raw = await settle(t.invoke('echo_raw', new Uint8Array([1, 2, 3, 255])));
  out.rawIsBuffer = raw.ok instanceof ArrayBuffer;
  out.raw = raw.ok ? Array.from(new Uint8Array(raw.ok)) : raw;
  const sub = new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 3);
  out.subarray = Array.from(new Uint8Array((await settle(t.invoke('echo_raw', sub))).ok || []));
  // A footer PNG of a 4K capture is several MiB each way.
  const big = new Uint8Array(12 * 1024 * 1024);
  for (let i = 0; i < big.length; i += 4096) big[i] = (i / 4096) & 0xff;
  const back = await settle(t.invoke('echo_raw', big));
  const reversed = back.ok ? new Uint8Array(back.ok) : new Uint8Array(0);
  out.bigLength = reversed.length;
  out.bigSame = reversed.length === big.length && reversed.every((v, i) => v === big[big.length - 1 - i]);
  out.refused = await settle(t.invoke('refuse', {}));
  out.later = await settle(t.invoke('answer_later', {}));
  out.dropped = await settle(t.invoke('drop', {}));
  const script = await fetch('countdown.js');
  out.scriptType = script.headers.get('Content-Type');
  out.contentType = document.contentType;
  out.frozen = Object.isFrozen(t);
  // The page scripts go to the main frame only.
  const frame = document.createElement('iframe');
  await new Promise((resolve) => { frame.onload = resolve; frame.src = 'overlay.html?m=9'; document.body.appendChild(frame); });
  out.frameHasApi = Object.prototype.hasOwnProperty.call(frame.contentWindow, '__TAVELMORN__');
  out.globals = Object.getOwnPropertyNames(window).filter((k) => k.startsWith('__TAVELMORN'));
  await t.invoke('test:report', out);
});
)JS";

TEST_F(ShellPages, CallsTravelWithTheLabelOfTheirWebViewAndGetTheirReplies) {
    // Hidden, like the footer renderer: a page that is not on screen still loads and calls.
    WindowOptions window = page("renderer-7", "countdown.html", k_call_script);
    // Changed on the returned options because page() leaves visibility at its default.
    window.visible = false;
    run_pages({window}, 1, [](IpcCall call, IpcResponder respond) {
        if (call.command == "echo_json") return respond(IpcJsonReply{text_of(call.body)});
        if (call.command == "echo_raw") {
            // Reversed so that the reply differs from the request: [1,2,3,255] must come back as
            // [255,3,2,1], which shows that the bytes went through this handler.
            std::vector<std::uint8_t> reversed(call.body.bytes.rbegin(), call.body.bytes.rend());
            return respond(IpcRawReply{std::move(reversed)});
        }
        if (call.command == "refuse") return respond(IpcRejection{"refused: nein \u2717"});
        // The responder is copied into the thread and is still usable after this handler has
        // returned. The page awaits the answer before it reports, so the loop is still running
        // when the thread replies.
        if (call.command == "answer_later") {
            // From another thread, as the async commands answer.
            std::thread([respond] {
                std::this_thread::sleep_for(20ms);
                respond(IpcJsonReply{"42"});
            }).detach();
            return;
        }
        // "drop": the responder goes without an answer.
    });
    ASSERT_EQ(m_reports.size(), 1u);
    // A non-const copy, because operator[] on a non-const object adds a missing key as null. A
    // field the page left out then fails its comparison instead of being undefined behaviour.
    nlohmann::json out = m_reports[0];
    ASSERT_TRUE(out.is_object()) << "the report is not JSON";
    EXPECT_EQ(out["json"], nlohmann::json::parse(R"({"ok":{"a":1,"text":"Grüße"}})"));
    // A call without arguments reaches the handler as an empty JSON object, not as an empty body,
    // and is echoed as such.
    EXPECT_EQ(out["omitted"], nlohmann::json::parse(R"({"ok":{}})"));
    EXPECT_EQ(out["rawIsBuffer"], true);
    EXPECT_EQ(out["raw"], nlohmann::json::parse("[255,3,2,1]"));
    // The view holds [8,7], which the handler reverses to [7,8].
    EXPECT_EQ(out["subarray"], nlohmann::json::parse("[7,8]"));
    EXPECT_EQ(out["bigLength"], 12 * 1024 * 1024);
    EXPECT_EQ(out["bigSame"], true);
    EXPECT_EQ(out["refused"], nlohmann::json::parse(R"({"err":"refused: nein ✗"})"));
    EXPECT_EQ(out["later"], nlohmann::json::parse(R"({"ok":42})"));
    // Destroying the last copy of the responder unanswered must reject the page's promise;
    // otherwise the script would wait here until the watchdog ended the loop.
    EXPECT_EQ(out["dropped"], nlohmann::json::parse(R"({"err":"the command gave no answer"})"));
    EXPECT_THAT(out["scriptType"].get<std::string>(), ::testing::StartsWith("text/javascript"));
    EXPECT_EQ(out["contentType"], "text/html");
    EXPECT_EQ(out["frozen"], true);
    EXPECT_EQ(out["frameHasApi"], false);
    EXPECT_EQ(out["globals"], nlohmann::json::parse(R"(["__TAVELMORN__"])"));

    for (const SeenCall& call : calls()) {
        EXPECT_EQ(call.label, "renderer-7") << call.command;
        EXPECT_EQ(call.origin, PageOrigin::Embedded) << call.command;
        // The body kind follows the argument: a Uint8Array travels as raw bytes, while an object
        // or no argument at all travels as JSON. The "test:report" call is checked here too.
        EXPECT_EQ(call.kind, call.command == "echo_raw" ? IpcBodyKind::Raw : IpcBodyKind::Json)
            << call.command;
    }
}

// Both windows run the same five calls, so the differences in their reports come from their
// labels. The report itself is answered by the fixture before any access check, so a page with few
// rights can still send it.
constexpr const char* k_acl_script = R"JS(
window.addEventListener('DOMContentLoaded', async () => {
  const t = window.__TAVELMORN__;
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const out = {};
  out.settings = await settle(t.invoke('get_settings'));
  out.guide = await settle(t.invoke('start_guide', { permission: 'screen' }));
  out.unknown = await settle(t.invoke('no_such_command'));
  out.clipboard = await settle(t.clipboard.writeText('x'));
  out.listen = await settle(t.listen('preview-state', () => {}));
  await t.invoke('test:report', out);
});
)JS";

TEST_F(ShellPages, TheAccessCheckComesBeforeTheDispatcher) {
    tavelmorn::fakes::FakeApp fake;
    // The fake platform is given the real shell, and `fake` is declared first so that it outlives
    // the handle. State and config are in place before run_pages lets the first call in.
    AppHandle app(fake.platform(*m_shell));
    manage_state(app);
    app.set_config(m_config);
    run_pages({page("settings", "countdown.html", k_acl_script),
               page("countdown-1", "countdown.html", k_acl_script)},
              2, [&](IpcCall call, IpcResponder respond) {
                  handle_ipc_call(app, std::move(call), std::move(respond));
              });
    ASSERT_EQ(m_reports.size(), 2u);
    for (std::size_t i = 0; i < m_reports.size(); ++i) {
        nlohmann::json out = m_reports[i];
        // The two pages load side by side and may report in either order, so the expectations are
        // chosen by label and not by index.
        const std::string& label = m_report_labels[i];
        // A command that does not exist gets the same refusal as one that is not granted, so the
        // answer comes from the access check and not from a lookup of commands.
        EXPECT_EQ(out["unknown"]["err"], "Command no_such_command not allowed by ACL") << label;
        EXPECT_EQ(out["clipboard"]["err"], "Command plugin:clipboard-manager|write_text not allowed by ACL")
            << label;
        if (label == "settings") {
            EXPECT_TRUE(out["settings"]["ok"].contains("captured_by")) << out.dump();
            // This error comes from the command itself: the settings page passed the access check
            // and reached the dispatcher, whereas the countdown page below is stopped before it.
            EXPECT_EQ(out["guide"]["err"], "only on macOS");
            // listen resolves with the function that ends the subscription. JSON leaves functions
            // out, so the key is missing in the report and reads as null here.
            EXPECT_EQ(out["listen"]["ok"], nullptr) << "a settings page may subscribe: " << out.dump();
        } else {
            EXPECT_EQ(label, "countdown-1");
            EXPECT_EQ(out["settings"]["err"], "Command get_settings not allowed by ACL");
            EXPECT_EQ(out["guide"]["err"], "Command start_guide not allowed by ACL");
            EXPECT_EQ(out["listen"]["err"], "Command plugin:event|listen not allowed by ACL");
        }
    }
}

// Both subscriptions and the unlisten come before "test:ready", because the test emits its events
// on that call; an earlier one could find no listener yet. The dropped listener would report
// {unexpected: ...} if it were still called.
constexpr const char* k_listen_script = R"JS(
window.addEventListener('DOMContentLoaded', async () => {
  const t = window.__TAVELMORN__;
  await t.listen('preview-state', (e) => t.invoke('test:report', e));
  const unlisten = await t.listen('delay', (e) => t.invoke('test:report', { unexpected: e }));
  unlisten();
  await t.invoke('test:ready');
});
)JS";

TEST_F(ShellPages, EventsReachTheListenersOfTheirLabel) {
    tavelmorn::fakes::FakeApp fake;
    AppHandle app(fake.platform(*m_shell));
    manage_state(app);
    app.set_config(m_config);
    std::vector<std::string> emit_errors;
    run_pages(
        {page("preview", "countdown.html", k_listen_script)}, 1, [&](IpcCall call, IpcResponder respond) {
            // Subscriptions go through the program's real handler, so the "preview" label must be
            // granted them. The "test:ready" call is the test's own and must not reach the access
            // check, which would refuse it.
            if (call.command != "test:ready")
                return handle_ipc_call(app, std::move(call), std::move(respond));
            respond(IpcJsonReply{"null"});
            // Not listened to, listened to and then dropped by the page, a window that is not there, then
            // the one event the page should see.
            for (auto r :
                 {m_shell->emit_to("preview", "permissions", "{}"),
                  m_shell->emit_to("preview", "delay", "true"), m_shell->emit_to("settings", "delay", "true"),
                  m_shell->emit_to("preview", "preview-state", R"({"state":"saved","n":1})")}) {
                // An event without a listener, or for a window that does not exist, counts as
                // success, so all four emits must leave this list empty.
                if (!r) emit_errors.push_back(r.error().message);
            }
        });
    EXPECT_THAT(emit_errors, ElementsAre());
    ASSERT_EQ(m_reports.size(), 1u);
    // The wanted event is emitted last. Had the dropped "delay" listener still been active, its
    // report would have been sent first and would stand here instead.
    EXPECT_EQ(m_reports[0],
              nlohmann::json::parse(R"({"event":"preview-state","payload":{"state":"saved","n":1}})"));
}

// The script runs anew in each document the window loads, so the path tells it which page it is
// on. The 400 ms give a navigation time to happen; if one did, this document and its remaining
// steps would be gone. The last step moves to an existing page, whose own run of the script sends
// the third report.
constexpr const char* k_navigation_script = R"JS(
const t = window.__TAVELMORN__;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
window.addEventListener('DOMContentLoaded', async () => {
  if (location.pathname !== '/countdown.html') {
    await t.invoke('test:report', { where: location.href });
    return;
  }
  const opened = window.open('https://example.invalid/');
  location.href = 'https://example.invalid/page';
  await wait(400);
  await t.invoke('test:report', { where: location.href, opened: opened === null });
  location.href = 'tavelmorn://localhost/nowhere.html';
  await wait(400);
  await t.invoke('test:report', { where: location.href });
  location.href = 'overlay.html?m=4';
});
)JS";

// Three reports are wanted: one after the outside address, one after the missing embedded page,
// and one from the page that may be opened.
TEST_F(ShellPages, NavigationStaysOnTheEmbeddedPages) {
    run_pages({page("overlay-4", "countdown.html", k_navigation_script)}, 3,
              [](IpcCall, IpcResponder respond) { respond(IpcRejection{"not here"}); });
    ASSERT_EQ(m_reports.size(), 3u);
    // `opened` is true when window.open returned null, that is, when no second window came up.
    EXPECT_EQ(m_reports[0],
              nlohmann::json::parse(R"({"where":"tavelmorn://localhost/countdown.html","opened":true})"));
    EXPECT_EQ(m_reports[1], nlohmann::json::parse(R"({"where":"tavelmorn://localhost/countdown.html"})"));
    // The query survives the navigation, as "?m=4" is still part of the address.
    EXPECT_EQ(m_reports[2], nlohmann::json::parse(R"({"where":"tavelmorn://localhost/overlay.html?m=4"})"));
}

// The same image is read twice, by fetch for status, type and length, and by an img element to
// show that it also decodes. An image error resolves to the text 'error' instead of leaving the
// promise open.
constexpr const char* k_shot_script = R"JS(
window.addEventListener('DOMContentLoaded', async () => {
  const t = window.__TAVELMORN__;
  const out = {};
  const image = await fetch(t.convertFileSrc('frozen-0', 'shot') + '?x=1');
  out.status = image.status;
  out.type = image.headers.get('Content-Type');
  out.length = (await image.arrayBuffer()).byteLength;
  out.missing = (await fetch(t.convertFileSrc('preview-none', 'shot'))).status;
  const img = new Image();
  out.width = await new Promise((resolve) => {
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve('error');
    img.src = t.convertFileSrc('frozen-0', 'shot');
  });
  await t.invoke('test:report', out);
});
)JS";

TEST_F(ShellPages, AProgramSchemeAnswersThePages) {
    const std::span<const std::uint8_t> icon = embedded_icon_png_32();
    ASSERT_FALSE(icon.empty());
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> requests;
    // Registered before run_pages, which builds the shell and its windows. The handler keeps
    // references to `mutex` and `requests`, so both are declared ahead of it.
    m_shell->register_uri_scheme("shot", [&](const SchemeRequest& request, SchemeResponder respond) {
        {
            std::lock_guard lock(mutex);
            requests.emplace_back(request.path, request.query);
        }
        // The path arrives with a leading slash and without the query: convertFileSrc('frozen-0',
        // 'shot') plus "?x=1" becomes "/frozen-0" and "x=1".
        if (request.path != "/frozen-0") return respond(SchemeResponse::not_found());
        SchemeResponse response{200, {{"Content-Type", "image/png"}}, {icon.begin(), icon.end()}};
        // Answered from another thread, as the scheme's responder allows.
        std::thread([respond, response] { respond(response); }).detach();
    });
    run_pages({page("overlay-0", "countdown.html", k_shot_script)}, 1,
              [](IpcCall, IpcResponder respond) { respond(IpcRejection{"not here"}); });
    ASSERT_EQ(m_reports.size(), 1u);
    nlohmann::json out = m_reports[0];
    EXPECT_EQ(out["status"], 200);
    EXPECT_EQ(out["type"], "image/png");
    EXPECT_EQ(out["length"], icon.size());
    EXPECT_EQ(out["missing"], 404);
    // The natural width of the decoded image, 32 pixels like the icon that was served.
    EXPECT_EQ(out["width"], 32);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(requests.empty());
    // The page awaits its requests one after another, so the first one recorded is the fetch with
    // the query.
    EXPECT_EQ(requests[0], (std::pair<std::string, std::string>{"/frozen-0", "x=1"}));
}

// The report goes first and "test:next" second, so the first page's width is stored before the
// test destroys that window. The catch keeps a failed last call from becoming an unhandled
// rejection.
constexpr const char* k_frozen_image_script = R"JS(
window.addEventListener('DOMContentLoaded', async () => {
  const t = window.__TAVELMORN__;
  const img = new Image();
  const width = await new Promise((resolve) => {
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve('error');
    img.src = t.convertFileSrc('frozen-0', 'shot');
  });
  await t.invoke('test:report', {width});
  await t.invoke('test:next', {}).catch(() => {});
});
)JS";

// The pages of all windows share one web process; the image a later page loads under the same
// address (the next capture's frozen monitor) is fetched anew, never the earlier page's.
TEST_F(ShellPages, EveryPageFetchesAProgramImageAnew) {
    const std::span<const std::uint8_t> icon = embedded_icon_png_32();
    // A 3 by 2 image, 24 bytes of RGBA, chosen so that its width cannot be mistaken for the icon's
    // 32.
    auto small = encode_png(RgbaImage{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 200)});
    ASSERT_TRUE(small.has_value());
    const std::vector<std::vector<std::uint8_t>> answers = {{icon.begin(), icon.end()}, *small};
    std::atomic<std::size_t> served{0};
    m_shell->register_uri_scheme("shot", [&](const SchemeRequest&, SchemeResponder respond) {
        // The first request gets index 0, the icon; the second gets 1, the small image. Further
        // requests stay at 1, so the index cannot run past the end.
        const std::size_t n = std::min<std::size_t>(served++, answers.size() - 1);
        respond(SchemeResponse{200, {{"Content-Type", "image/png"}}, answers[n]});
    });
    bool second_built = false;
    run_pages({page("overlay-0", "countdown.html", k_frozen_image_script)}, 2,
              [&](IpcCall call, IpcResponder respond) {
                  // Answered before anything else, while the window that made the call still
                  // exists.
                  respond(IpcJsonReply{"null"});
                  // The second page runs the same script and may send "test:next" as well; the
                  // label and the flag keep that from building another window.
                  if (call.command != "test:next" || call.window_label != "overlay-0" || second_built) return;
                  second_built = true;
                  // The first window goes before the second comes, as overlays of two captures do.
                  ASSERT_TRUE(m_shell->destroy("overlay-0").has_value());
                  // Built from the IPC handler while the loop is running, unlike the windows of
                  // the setup hook. A failed ASSERT here leaves just this lambda; the missing
                  // second report then lets the watchdog end the loop.
                  auto built =
                      m_shell->build_window(page("overlay-1", "countdown.html", k_frozen_image_script));
                  ASSERT_TRUE(built.has_value()) << built.error().message;
              });
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[0]["width"], 32);
    // A width of 32 here would mean that the second page was shown the image of the first,
    // although both used the same address.
    EXPECT_EQ(m_reports[1]["width"], 3);
    EXPECT_EQ(m_report_labels, (std::vector<std::string>{"overlay-0", "overlay-1"}));
}

}  // namespace
}  // namespace tavelmorn::linux_backend
