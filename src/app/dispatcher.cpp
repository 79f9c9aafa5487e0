/*
 * Answers the commands that the application's windows send. A call first passes the access check,
 * then is either an event subscription, handled on the spot, or goes through a chain of name
 * comparisons to its handler. Handlers turn failures into rejections, so the window gets an answer
 * either way. Most reply before dispatch returns; the two overlay commands reply from an
 * asynchronous task after posting their work to the main thread.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>

#include <filesystem>

#include "app/state.h"
#include "app/tray.h"
#include "base/io_error.h"
#include "base/json_writer.h"
#include "base/os_error.h"
#include "capture/capture_flow.h"
#include "capture/preview_commands.h"
#include "capture/renderer_commands.h"
#include "config/app_config.h"
#include "platform/file_ops.h"
#include "platform/ipc_args.h"
#include "settings/app_settings.h"

namespace tavelmorn {
namespace {

IpcReply null_reply() {
    return IpcJsonReply{"null"};
}

// Turning the settings into JSON can fail too, and then the caller gets a rejection even if they
// were stored.
IpcReply settings_reply(const Settings& settings) {
    auto json = settings_to_json(settings);
    if (!json) return IpcRejection{json.error()};
    return IpcJsonReply{std::move(*json)};
}

IpcReply get_settings_command(AppHandle& app) {
    auto settings = get_settings(app_config_folder(app), app.environment(), app.file_ops());
    if (!settings) return IpcRejection{settings.error()};
    return settings_reply(*settings);
}

// Nothing is written until the value has been read and converted. The reply and the tray use what
// set_settings returned, not what was asked for, so the window sees what is really in force.
IpcReply set_settings_command(AppHandle& app, const IpcArgs& args) {
    auto value = args.value("settings");
    if (!value) return IpcRejection{value.error()};
    auto wanted = settings_from_value(**value, app.environment());
    if (!wanted) return IpcRejection{args.error("settings", wanted.error())};
    auto stored = set_settings(app_config_folder(app), *wanted, app.environment(), app.file_ops());
    if (!stored) return IpcRejection{stored.error()};
    // Runs only after a successful store. There may be no tray, and a failed tick is ignored
    // because the settings are already saved.
    if (Tray* tray = app.try_state<Tray>()) (void)tray->delay->set_checked(stored->delay);
    return settings_reply(*stored);
}

// The order matters: the window is closed only once the marker exists, so after a failed write it
// stays open and shows the error.
IpcReply finish_permission_setup_command(AppHandle& app, const std::string& caller) {
    auto folder = app_config_folder(app);
    if (!folder) return IpcRejection{folder.error()};
    FileOps& ops = app.file_ops();
    if (auto created = ops.create_folders(*folder); !created) return IpcRejection{created.error().text()};
    // Truncating lets the setup be finished again over an existing marker. Nothing is written into
    // the file.
    auto marker = ops.open_for_writing(*folder / k_permission_marker, OpenMode::CreateOrTruncate);
    if (!marker) return IpcRejection{marker.error().text()};
    if (auto closed = ops.close(*marker); !closed) return IpcRejection{closed.error().text()};
    if (auto closed = app.shell().request_close(caller); !closed) return IpcRejection{closed.error().message};
    return null_reply();
}

// All four arguments are checked before any work starts, and the first bad one supplies the
// rejection.
void overlay_done_command(AppHandle& app, const IpcArgs& args, const IpcResponder& respond) {
    auto m = args.u64("m");
    if (!m) return respond(IpcRejection{m.error()});
    auto from = args.number_pair("from");
    if (!from) return respond(IpcRejection{from.error()});
    auto to = args.number_pair("to");
    if (!to) return respond(IpcRejection{to.error()});
    auto view = args.number_pair("view");
    if (!view) return respond(IpcRejection{view.error()});
    OverlayPoint p_from{from->first, from->second};
    OverlayPoint p_to{to->first, to->second};
    OverlayView p_view{view->first, view->second};
    // Everything is captured by value, because the task can run after this call and its arguments
    // are gone.
    app.shell().run_async([app, m = *m, p_from, p_to, p_view, respond]() mutable {
        // The reply says nothing about the outcome: the selection is applied on the main thread.
        (void)app.shell().post(
            [app, m, p_from, p_to, p_view]() mutable { overlay_done_task(app, m, p_from, p_to, p_view); });
        respond(null_reply());
    });
}

void overlay_cancel_command(AppHandle& app, const IpcResponder& respond) {
    app.shell().run_async([app, respond]() mutable {
        (void)app.shell().post([app]() mutable { overlay_cancel_task(app); });
        respond(null_reply());
    });
}

}  // namespace

// True means that a reply was sent or is on its way; false means that respond was not touched and
// the caller has to answer.
bool dispatch_command(AppHandle& app, const IpcCall& call, const IpcResponder& respond) {
    const std::string& name = call.command;
    // Every name of the table is 11 to 23 bytes long; anything else is not a command of ours.
    if (name.size() < 11 || name.size() > 23) return false;
    IpcArgs args(call);
    if (name == "get_settings") {
        respond(get_settings_command(app));
    } else if (name == "set_settings") {
        respond(set_settings_command(app, args));
    } else if (name == "permission_status") {
        respond(null_reply());
    } else if (name == "start_guide") {
        respond(IpcRejection{"only on macOS"});
    } else if (name == "finish_permission_setup") {
        respond(finish_permission_setup_command(app, call.window_label));
    } else if (name == "overlay_done") {
        overlay_done_command(app, args, respond);
    } else if (name == "overlay_cancel") {
        overlay_cancel_command(app, respond);
    } else if (name == "render_opts") {
        respond(render_opts(app, call));
    } else if (name == "render_input") {
        respond(render_input(app, call));
    } else if (name == "render_output") {
        respond(render_output(app, call));
    } else if (name == "preview_state") {
        respond(preview_state(app, call));
    } else if (name == "preview_original") {
        respond(preview_original(app, call));
    } else if (name == "highlight_start") {
        respond(highlight_start(app, call));
    } else if (name == "highlight_save") {
        respond(highlight_save(app, call));
    } else {
        return false;
    }
    return true;
}

void handle_ipc_call(AppHandle& app, IpcCall call, IpcResponder respond) {
    // Comes before everything else, so event subscriptions need permission as well.
    if (!access_allowed(app.config().command_access, call)) {
        respond(IpcRejection{acl_refusal(call.command)});
        return;
    }
    if (call.command == k_event_listen_command) {
        IpcArgs args(call);
        auto event = args.text("event");
        if (!event) return respond(IpcRejection{event.error()});
        if (auto listened = app.shell().listen(call.window_label, *event); !listened) {
            return respond(IpcRejection{listened.error().message});
        }
        return respond(null_reply());
    }
    // Replies only when no handler took the call, which keeps it to one answer for each call.
    if (!dispatch_command(app, call, respond))
        respond(IpcRejection{fmt::format("Command {} not found", call.command)});
}

}  // namespace tavelmorn
