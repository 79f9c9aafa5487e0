/*
 * Simulates an application shell in memory, with the test acting as user, page and event loop.
 * Configuration calls store handlers; the test then triggers them through invoke, request,
 * user_close or simulate_exit_request. Posted tasks and window events share one queue, which
 * advances when drain is called. Window operations pass through window_op, which logs the attempt,
 * applies scripted failures and then changes the window table. One recursive mutex guards this
 * state; stored handlers are copied out under it and called after it is released, so they may call
 * back into the shell, even from other threads.
 */
#include "fakes/fake_shell.h"

#include <fmt/format.h>

#include <algorithm>

namespace tavelmorn::fakes {

using Lock = std::lock_guard<std::recursive_mutex>;

// A failure stays in force until clear_failures, and setting the same pair again replaces its
// message. The label "*" covers all labels: after fail("show", "*", "x") a show of any window
// fails with "x".
void FakeShell::fail(const std::string& op, const std::string& label, const std::string& message) {
    Lock lock(m_mutex);
    m_failures[{op, label}] = message;
}

void FakeShell::clear_failures() {
    Lock lock(m_mutex);
    m_failures.clear();
}

// Affects post alone: window events are pushed straight onto the queue and still arrive.
void FakeShell::set_posts_fail(bool fail) {
    Lock lock(m_mutex);
    m_posts_fail = fail;
}

void FakeShell::set_config_dir(ShellResult<std::filesystem::path> dir) {
    Lock lock(m_mutex);
    m_config_dir = std::move(dir);
}

void FakeShell::set_data_dir(ShellResult<std::filesystem::path> dir) {
    Lock lock(m_mutex);
    m_data_dir = std::move(dir);
}

void FakeShell::set_cursor(ShellResult<PhysicalPosition> cursor) {
    Lock lock(m_mutex);
    m_cursor = std::move(cursor);
}

void FakeShell::set_monitors(std::vector<ShellMonitor> monitors) {
    Lock lock(m_mutex);
    m_monitors = std::move(monitors);
}

void FakeShell::set_primary(ShellResult<std::optional<ShellMonitor>> primary) {
    Lock lock(m_mutex);
    m_primary = std::move(primary);
}

void FakeShell::set_monitor_lookup_error(std::optional<std::string> error) {
    Lock lock(m_mutex);
    m_monitor_lookup_error = std::move(error);
}

void FakeShell::set_window_built_hook(std::function<void(const WindowOptions&)> hook) {
    Lock lock(m_mutex);
    m_window_built_hook = std::move(hook);
}

// Runs tasks in posting order until the queue is empty and returns how many ran. Tasks posted by a
// running task are run in the same call, so a task that keeps reposting itself would never let
// this return.
std::size_t FakeShell::drain() {
    std::size_t ran = 0;
    while (true) {
        std::function<void()> task;
        {
            Lock lock(m_mutex);
            if (m_queue.empty()) return ran;
            // The task is taken off the queue before it runs, so a nested drain inside it
            // continues with the next one and cannot run it twice.
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t FakeShell::pending_tasks() {
    Lock lock(m_mutex);
    return m_queue.size();
}

// Plays a page calling a command. The result is empty if the handler has not replied by the time
// it returns; a missing handler is answered with a rejection, though the call is still logged.
std::optional<IpcReply> FakeShell::invoke(const std::string& label, const std::string& command, IpcBody body,
                                          PageOrigin origin) {
    IpcHandler handler;
    {
        Lock lock(m_mutex);
        handler = m_ipc;
        m_log.push_back(fmt::format("invoke {} {}", label, command));
    }
    if (!handler) return IpcRejection{"no invoke handler"};
    // The reply slot and its mutex are shared with the callback, so a handler may keep the
    // callback and reply from another thread after this function has returned. Such a late reply
    // is stored but no longer seen by the caller.
    auto reply = std::make_shared<std::optional<IpcReply>>();
    auto mutex = std::make_shared<std::mutex>();
    handler(IpcCall{command, label, origin, std::move(body)}, [reply, mutex](IpcReply r) {
        std::lock_guard lock(*mutex);
        *reply = std::move(r);
    });
    // Locked only after the handler has returned; holding it during the call would deadlock a
    // handler that replies at once.
    std::lock_guard lock(*mutex);
    return *reply;
}

std::optional<SchemeResponse> FakeShell::request(const std::string& scheme,
                                                 const std::string& path_and_query) {
    SchemeHandler handler;
    {
        Lock lock(m_mutex);
        auto it = m_schemes.find(scheme);
        // An unregistered scheme gives no response, just like a handler that did not respond.
        if (it == m_schemes.end()) return std::nullopt;
        handler = it->second;
    }
    SchemeRequest request;
    // Splits at the first question mark, which goes into neither part: "/img?id=3" becomes path
    // "/img" and query "id=3". Without one, the whole text is the path.
    auto q = path_and_query.find('?');
    request.path = path_and_query.substr(0, q);
    if (q != std::string::npos) request.query = path_and_query.substr(q + 1);
    std::optional<SchemeResponse> response;
    handler(request, [&response](SchemeResponse r) { response = std::move(r); });
    return response;
}

// Plays the user closing a window. Unlike request_close and destroy, closing the last window also
// raises an exit request without a code. An unknown label is ignored and leaves no log entry.
void FakeShell::user_close(const std::string& label) {
    bool last = false;
    {
        Lock lock(m_mutex);
        if (find_locked(label) == nullptr) return;
        m_log.push_back("user_close " + label);
        // Both events must be queued before the window is erased, because queue_event_locked finds
        // the handler in the window's entry.
        queue_event_locked(label, WindowEventKind::CloseRequested);
        queue_event_locked(label, WindowEventKind::Destroyed);
        std::erase_if(m_windows, [&](const auto& w) { return w.first == label; });
        if (m_focused == label) m_focused.reset();
        last = m_windows.empty();
    }
    // Called after the lock's scope, so the run handler is free to use the shell. The two window
    // events are still waiting for drain at this point.
    if (last) simulate_exit_request(std::nullopt);
}

// Lets the run handler veto the exit and returns whether it did. Without a handler nothing can
// prevent it.
bool FakeShell::simulate_exit_request(std::optional<int> code) {
    RunEventHandler handler;
    {
        Lock lock(m_mutex);
        handler = m_run_event;
    }
    ExitRequest request(code);
    if (handler) {
        RunEvent event{RunEventKind::ExitRequested, &request};
        handler(event);
    }
    Lock lock(m_mutex);
    // Logged after the handler so that the entry shows the outcome: code 3 gives "exit_request 3"
    // or "exit_request 3 prevented".
    m_log.push_back(
        code ? fmt::format("exit_request {}{}", *code, request.prevented() ? " prevented" : "")
             : std::string(request.prevented() ? "exit_request none prevented" : "exit_request none"));
    // An accepted request without a code counts as exit code 0; a prevented one leaves the
    // previous exit code as it was.
    if (!request.prevented()) m_exit_code = code.value_or(0);
    return request.prevented();
}

std::vector<std::string> FakeShell::log() {
    Lock lock(m_mutex);
    return m_log;
}

void FakeShell::clear_log() {
    Lock lock(m_mutex);
    m_log.clear();
}

// Returns a copy, so the test sees the state at this moment and has to ask again after later
// operations.
std::optional<FakeShellWindow> FakeShell::window(const std::string& label) {
    Lock lock(m_mutex);
    FakeShellWindow* w = find_locked(label);
    if (w == nullptr) return std::nullopt;
    return *w;
}

std::vector<EmittedEvent> FakeShell::emitted() {
    Lock lock(m_mutex);
    return m_emitted;
}

std::optional<int> FakeShell::exit_code() {
    Lock lock(m_mutex);
    return m_exit_code;
}

bool FakeShell::built() {
    Lock lock(m_mutex);
    return m_config != nullptr;
}

bool FakeShell::ran() {
    Lock lock(m_mutex);
    return m_ran;
}

std::optional<std::string> FakeShell::setup_error() {
    Lock lock(m_mutex);
    return m_setup_error;
}

std::vector<std::string> FakeShell::schemes() {
    Lock lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& [name, handler] : m_schemes) names.push_back(name);
    return names;
}

bool FakeShell::has_ipc_handler() {
    Lock lock(m_mutex);
    return static_cast<bool>(m_ipc);
}

const AppConfig* FakeShell::config() {
    Lock lock(m_mutex);
    return m_config;
}

std::optional<std::string> FakeShell::focused_label() {
    Lock lock(m_mutex);
    return m_focused;
}

// Registering the same scheme again replaces its handler.
void FakeShell::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
    Lock lock(m_mutex);
    m_log.push_back("register_uri_scheme " + scheme);
    m_schemes[scheme] = std::move(handler);
}

void FakeShell::set_ipc_handler(IpcHandler handler) {
    Lock lock(m_mutex);
    m_log.push_back("set_ipc_handler");
    m_ipc = std::move(handler);
}

void FakeShell::set_setup_hook(SetupHook hook) {
    Lock lock(m_mutex);
    m_log.push_back("set_setup_hook");
    m_setup = std::move(hook);
}

ShellResult<void> FakeShell::build(const AppConfig& config) {
    Lock lock(m_mutex);
    m_log.push_back("build");
    // Looked up under its own name, so a scripted "build" failure for windows does not stop the
    // application build. On failure m_config stays as it was and built() does not turn true.
    if (auto it = m_failures.find({"build_app", "*"}); it != m_failures.end())
        return std::unexpected(ShellError{it->second});
    // The address is kept, not a copy, so the caller's config must outlive its use through
    // config().
    m_config = &config;
    return {};
}

int FakeShell::run(RunEventHandler on_run_event) {
    SetupHook setup;
    {
        Lock lock(m_mutex);
        m_log.push_back("run");
        m_ran = true;
        // Stored before the setup hook runs, so an exit requested during setup already reaches the
        // handler.
        m_run_event = std::move(on_run_event);
        setup = m_setup;
    }
    // The fake loop does not block: the setup hook runs once, as on the ready event, and the test
    // goes on playing the desktop.
    if (setup) {
        auto result = setup();
        // A failed setup is recorded for setup_error() and does not stop the run: the ready event
        // still follows.
        if (!result) {
            Lock lock(m_mutex);
            m_setup_error = result.error();
        }
    }
    RunEventHandler handler;
    {
        Lock lock(m_mutex);
        handler = m_run_event;
    }
    if (handler) {
        RunEvent ready{RunEventKind::Ready, nullptr};
        handler(ready);
    }
    Lock lock(m_mutex);
    // Gives -1 when no exit was accepted during setup or the ready event. Later exits are seen
    // through exit_code().
    return m_exit_code.value_or(-1);
}

// Stores the task without running it; it waits for drain. A refused task is dropped and is not run
// later.
ShellResult<void> FakeShell::post(std::function<void()> task) {
    Lock lock(m_mutex);
    if (m_posts_fail) return std::unexpected(ShellError{"the event loop is closed"});
    m_queue.push_back(std::move(task));
    return {};
}

// Runs the task to its end on the caller's thread before returning, so tests need no waiting. A
// caller must not hold a lock that the task needs.
void FakeShell::run_async(std::function<void()> task) {
    task();
}

void FakeShell::request_exit(std::optional<int> code) {
    simulate_exit_request(code);
}

// The caller holds the lock. An entry for the exact label is tried before the "*" entry, so one
// window can be given its own message.
std::optional<ShellError> FakeShell::check_locked(const std::string& op, const std::string& label) {
    for (const auto& key : {std::pair{op, label}, std::pair{op, std::string("*")}}) {
        if (auto it = m_failures.find(key); it != m_failures.end()) return ShellError{it->second};
    }
    return std::nullopt;
}

FakeShellWindow* FakeShell::find_locked(const std::string& label) {
    for (auto& [name, window] : m_windows)
        if (name == label) return &window;
    return nullptr;
}

// Goes through the queue so that window handlers run in drain and not inside the operation that
// caused the event. Without a window or handler the event is dropped.
void FakeShell::queue_event_locked(const std::string& label, WindowEventKind kind) {
    FakeShellWindow* w = find_locked(label);
    if (w == nullptr || !w->handler) return;
    // The handler is copied into the task, so the event can still be delivered after the window is
    // erased or its handler replaced.
    m_queue.push_back([handler = w->handler, label, kind] { handler(WindowEvent{label, kind}); });
}

ShellResult<void> FakeShell::build_window(const WindowOptions& options) {
    std::function<void(const WindowOptions&)> hook;
    {
        Lock lock(m_mutex);
        m_log.push_back("build_window " + options.label);
        // The scripted failure is checked before the duplicate label, and both leave the window
        // table and focus unchanged. The attempt has been logged by then.
        if (auto error = check_locked("build", options.label)) return std::unexpected(*error);
        if (find_locked(options.label) != nullptr) {
            return std::unexpected(
                ShellError{fmt::format("a window with the label `{}` already exists", options.label)});
        }
        FakeShellWindow window;
        window.options = options;
        window.visible = options.visible.value_or(true);
        // Read before the window is moved into the table.
        bool takes_focus = window.visible;
        m_windows.emplace_back(options.label, std::move(window));
        // Unset options count as true, so a plain window takes the focus; a hidden one, or one
        // with either option set to false, leaves it where it was.
        if (takes_focus && options.focused.value_or(true) && options.focusable.value_or(true)) {
            m_focused = options.label;
        }
        hook = m_window_built_hook;
    }
    // Runs once the window is in the table and the lock is released, so the hook can already
    // invoke commands under this label. What it does is finished before the caller gets the
    // result.
    if (hook) hook(options);
    return {};
}

std::vector<std::string> FakeShell::window_labels() {
    Lock lock(m_mutex);
    std::vector<std::string> labels;
    for (const auto& [name, window] : m_windows) labels.push_back(name);
    return labels;
}

bool FakeShell::has_window(const std::string& label) {
    Lock lock(m_mutex);
    return find_locked(label) != nullptr;
}

// Common path of the window operations. The log entry comes first, so failed attempts show up too,
// and a scripted failure wins over a missing window. The callback runs with the lock held and must
// not erase the window it is given.
ShellResult<void> FakeShell::window_op(const std::string& op, const std::string& label,
                                       const std::function<void(FakeShellWindow&)>& apply) {
    Lock lock(m_mutex);
    m_log.push_back(op + " " + label);
    if (auto error = check_locked(op, label)) return std::unexpected(*error);
    FakeShellWindow* w = find_locked(label);
    if (w == nullptr) return std::unexpected(ShellError{k_window_not_found});
    apply(*w);
    return {};
}

ShellResult<void> FakeShell::set_position(const std::string& label, PhysicalPosition position) {
    return window_op("set_position", label, [&](FakeShellWindow& w) { w.position = position; });
}

ShellResult<void> FakeShell::set_size(const std::string& label, PhysicalSize size) {
    return window_op("set_size", label, [&](FakeShellWindow& w) { w.size = size; });
}

ShellResult<void> FakeShell::show(const std::string& label) {
    return window_op("show", label, [&](FakeShellWindow& w) { w.visible = true; });
}

ShellResult<void> FakeShell::hide(const std::string& label) {
    return window_op("hide", label, [&](FakeShellWindow& w) { w.visible = false; });
}

ShellResult<void> FakeShell::set_focus(const std::string& label) {
    return window_op("set_focus", label, [&](FakeShellWindow&) { m_focused = label; });
}

// Queues both events without giving a handler the chance to keep the window, which is gone from
// the table before drain delivers them.
ShellResult<void> FakeShell::request_close(const std::string& label) {
    auto result = window_op("request_close", label, [&](FakeShellWindow&) {
        queue_event_locked(label, WindowEventKind::CloseRequested);
        queue_event_locked(label, WindowEventKind::Destroyed);
    });
    // Erased after window_op is done with its reference. When the operation failed, the window and
    // the focus stay.
    if (result) {
        Lock lock(m_mutex);
        std::erase_if(m_windows, [&](const auto& w) { return w.first == label; });
        if (m_focused == label) m_focused.reset();
    }
    return result;
}

// Differs from request_close in queueing no CloseRequested event.
ShellResult<void> FakeShell::destroy(const std::string& label) {
    auto result = window_op("destroy", label,
                            [&](FakeShellWindow&) { queue_event_locked(label, WindowEventKind::Destroyed); });
    if (result) {
        Lock lock(m_mutex);
        std::erase_if(m_windows, [&](const auto& w) { return w.first == label; });
        if (m_focused == label) m_focused.reset();
    }
    return result;
}

// Even this query is logged and can be made to fail, as it goes through window_op.
ShellResult<bool> FakeShell::is_visible(const std::string& label) {
    bool visible = false;
    auto result = window_op("is_visible", label, [&](FakeShellWindow& w) { visible = w.visible; });
    if (!result) return std::unexpected(result.error());
    return visible;
}

ShellResult<void> FakeShell::set_content_protection(const std::string& label, ContentProtection protection) {
    return window_op("set_content_protection", label, [&](FakeShellWindow& w) { w.protection = protection; });
}

// Replaces the window's earlier handler, but events already queued keep the old one.
ShellResult<void> FakeShell::on_window_event(const std::string& label, WindowEventHandler handler) {
    return window_op("on_window_event", label, [&](FakeShellWindow& w) { w.handler = std::move(handler); });
}

ShellResult<void> FakeShell::listen(const std::string& label, const std::string& event) {
    return window_op("listen", label, [&](FakeShellWindow& w) { w.listening.insert(event); });
}

// A missing window or one that does not listen is no error: the event is recorded with delivered
// set to false. A scripted failure is logged but not recorded in m_emitted.
ShellResult<void> FakeShell::emit_to(const std::string& label, const std::string& event,
                                     const std::string& payload_json) {
    Lock lock(m_mutex);
    m_log.push_back(fmt::format("emit_to {} {} {}", label, event, payload_json));
    if (auto error = check_locked("emit_to", label)) return std::unexpected(*error);
    FakeShellWindow* w = find_locked(label);
    bool delivered = w != nullptr && w->listening.contains(event);
    m_emitted.push_back({label, event, payload_json, delivered});
    return {};
}

ShellResult<std::filesystem::path> FakeShell::app_config_dir() {
    Lock lock(m_mutex);
    return m_config_dir;
}

ShellResult<std::filesystem::path> FakeShell::app_data_dir() {
    Lock lock(m_mutex);
    return m_data_dir;
}

ShellResult<PhysicalPosition> FakeShell::cursor_position() {
    Lock lock(m_mutex);
    return m_cursor;
}

// A point outside all monitors is a success with an empty value, distinct from the scripted lookup
// error.
ShellResult<std::optional<ShellMonitor>> FakeShell::monitor_from_point(PhysicalPosition point) {
    Lock lock(m_mutex);
    if (m_monitor_lookup_error) return std::unexpected(ShellError{*m_monitor_lookup_error});
    for (const auto& monitor : m_monitors) {
        const Bounds& b = monitor.bounds;
        // The far edges are exclusive and summed in 64 bits to avoid overflow. With two monitors
        // of width 1920 at x = 0 and x = 1920, the point x = 1920 belongs to the second.
        if (point.x >= b.x && point.y >= b.y && std::int64_t{point.x} < std::int64_t{b.x} + b.width &&
            std::int64_t{point.y} < std::int64_t{b.y} + b.height) {
            return std::optional<ShellMonitor>(monitor);
        }
    }
    return std::optional<ShellMonitor>();
}

ShellResult<std::optional<ShellMonitor>> FakeShell::primary_monitor() {
    Lock lock(m_mutex);
    if (m_primary) return *m_primary;
    // Without a scripted answer the first monitor in the list is primary, and an empty list means
    // there is none.
    if (m_monitors.empty()) return std::optional<ShellMonitor>();
    return std::optional<ShellMonitor>(m_monitors.front());
}

namespace {

// Describes a reply of an unexpected kind in angle brackets, so a failed comparison in a test
// shows what came instead.
std::string reply_kind(const std::optional<IpcReply>& reply) {
    if (!reply) return "<no reply>";
    if (const auto* r = std::get_if<IpcRejection>(&*reply)) return "<rejected: " + r->text + ">";
    if (std::holds_alternative<IpcRawReply>(*reply)) return "<raw reply>";
    return "<JSON reply>";
}

}  // namespace

// Given a rejection "denied", this returns "<rejected: denied>" and not JSON, so comparing with
// the expected JSON fails with a readable text.
std::string json_of(const std::optional<IpcReply>& reply) {
    if (reply) {
        if (const auto* r = std::get_if<IpcJsonReply>(&*reply)) return r->json;
    }
    return reply_kind(reply);
}

std::string rejection_of(const std::optional<IpcReply>& reply) {
    if (reply) {
        if (const auto* r = std::get_if<IpcRejection>(&*reply)) return r->text;
    }
    return reply_kind(reply);
}

// An empty result can mean an empty raw reply, another kind of reply or none at all.
std::vector<std::uint8_t> raw_of(const std::optional<IpcReply>& reply) {
    if (reply) {
        if (const auto* r = std::get_if<IpcRawReply>(&*reply)) return r->bytes;
    }
    return {};
}

}  // namespace tavelmorn::fakes
