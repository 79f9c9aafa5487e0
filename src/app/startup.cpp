/*
 * Brings the program up in a fixed order and then hands the thread to the event loop. State and
 * handlers are registered first, the configuration follows, and only then is the shell built and
 * run. The setup hook adds what depends on the configuration and the managed state, and the
 * run-event callback decides which exit requests may end the loop.
 */
#include "app/startup.h"

#include <cstdio>
#include <memory>

#include "app/app_capture_host.h"
#include "app/dispatcher.h"
#include "app/shortcuts.h"
#include "app/shot_scheme.h"
#include "app/state.h"
#include "app/status.h"
#include "app/tray.h"
#include "app/updater/daily_update_check.h"
#include "app/updater/update_item.h"
#include "capture/recovery.h"
#include "platform/workers.h"

namespace tavelmorn {
namespace {

constexpr std::size_t k_config_thread_stack_bytes = 8 * 1024 * 1024;

void start_recovery_thread(AppHandle& app) {
    app.workers().start([app]() mutable { recovery_thread(app); });
}

void start_daily_update_check_thread(AppHandle& app) {
    app.workers().start([app] { daily_update_check_thread(app); });
}

}  // namespace

int run_main(AppHandle& app, const UpdaterBuildSettings& updater, CaptureConfig capture) {
    app.register_clipboard();
    app.register_global_shortcuts([app](const Shortcut& shortcut, ShortcutState state) mutable {
        on_global_shortcut(app, shortcut, state);
    });
    app.register_updater();
    manage_state(app);
    manage_capture_host(app);
    manage_capture_config(app, std::move(capture));
    Shell& shell = app.shell();
    shell.register_uri_scheme(k_shot_scheme,
                              [app](const SchemeRequest& request, SchemeResponder respond) mutable {
                                  serve_shot(app, request, respond);
                              });
    shell.set_ipc_handler([app](IpcCall call, IpcResponder respond) mutable {
        handle_ipc_call(app, std::move(call), std::move(respond));
    });
    shell.set_setup_hook([app]() mutable { return setup_app(app); });

    // Holds a placeholder error until the lambda assigns the result. The lambda writes through a
    // reference and the value is read right after, so run_with_stack has to finish the work before
    // it returns.
    std::expected<AppConfig, std::string> config = std::unexpected(std::string("not built"));
    bool started = app.workers().run_with_stack(k_config_thread_stack_bytes, [&] {
        config =
            build_app_context(embedded_page_table(), updater, window_icon_from_png(embedded_icon_png_32()));
    });
    if (!started)
        fatal("a thread with an 8 MiB stack for the application configuration could not be created");
    if (!config) {
        std::fprintf(
            stderr,
            "tavelmorn-screenshot: the generated application configuration failed during its creation: %s\n",
            config.error().c_str());
        return 101;
    }
    auto shared = std::make_shared<const AppConfig>(std::move(*config));
    // Set before the build, because setup_app reads app.config() for the tray and for the update
    // check.
    app.set_config(shared);
    if (auto built = shell.build(*shared); !built)
        fatal("building the application failed: " + built.error().message);
    return shell.run([app](RunEvent& event) mutable { on_run_event(app, event); });
}

std::expected<void, std::string> setup_app(AppHandle& app) {
    // The tray comes first, as set_status does nothing without it. The hotkeys come before
    // "Ready", so that the tooltip set there already carries their warning.
    if (auto tray = build_tray(app); !tray) return std::unexpected(tray.error());
    register_capture_hotkeys(app);
    set_status(app, "Ready");
    // Raised before the thread starts; a later store could overwrite anything the thread had
    // already written to it.
    app.state<State>().recovery_pending.store(true);
    start_recovery_thread(app);
    if (updates_enabled(app.config())) start_daily_update_check_thread(app);
    return {};
}

void on_run_event(AppHandle&, RunEvent& event) {
    if (event.kind != RunEventKind::ExitRequested || event.exit_request == nullptr) return;
    // The test is whether a code is present, not what it is: the tray's Quit asks with 0 and goes
    // through.
    if (!event.exit_request->code()) event.exit_request->prevent_exit();
}

}  // namespace tavelmorn
