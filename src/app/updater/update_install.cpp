/*
 * Takes an offered update through download and installation. The download runs as an async task,
 * its result returns to the main thread for the install guard, and a separate thread starts the
 * installer and ends the process. The update record travels by value through these steps, since
 * the Downloading and Installing phases keep only its version text. A refusal by the guard puts
 * the record back on offer, while a failed step ends in fail_update.
 */
#include "app/updater/update_install.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "app/state.h"
#include "app/status.h"
#include "app/updater/http_status.h"
#include "app/updater/update_check.h"
#include "app/updater/update_item.h"
#include "app/updater/updater_config.h"

namespace tavelmorn {
namespace {

// Reads the public key from the configuration on each call. A configuration that cannot be read
// counts as a failed verification, so the bytes are not accepted without a key check.
std::expected<void, UpdaterError> verify(AppHandle& app, const AvailableUpdate& update,
                                         const std::vector<std::uint8_t>& bytes) {
    auto config = read_updater_config(app.config());
    if (!config) return std::unexpected(config.error());
    return app.updater().verify_signature(bytes, update.signature, config->pubkey);
}

}  // namespace

bool start_update_download(AppHandle& app) {
    AvailableUpdate update;
    {
        auto status = app.state<State>().updater_status.lock();
        // The test and the change to Downloading happen under one lock, so of two quick calls the
        // second finds Downloading and returns false.
        if (status->phase.kind() != UpdaterPhaseKind::Available || !status->phase.update()) return false;
        // The copy has to come first: set_phase replaces the phase object and the update stored in
        // it.
        update = *status->phase.update();
        // This also raises the generation, which makes a check still running from phase Available
        // drop its outcome.
        status->set_phase(UpdaterPhase::downloading(update.version));
    }
    refresh_update_item(app);
    update.download_timeout = k_update_download_timeout;
    app.shell().run_async(
        [app, update = std::move(update)]() mutable { update_download_task(app, std::move(update)); });
    return true;
}

void update_download_task(AppHandle app, AvailableUpdate update) {
    if (!update.url.starts_with("https://"))
        std::fprintf(stderr, "tavelmorn-screenshot: update: the download address is not HTTPS: %s\n",
                     update.url.c_str());
    const HttpClientSettings client = configure_update_client({});
    auto response = app.updater().get(
        HttpRequest{.url = update.url,
                    .accept = "application/octet-stream",
                    .total_timeout = update.download_timeout.value_or(k_update_download_timeout),
                    .read_timeout = client.read_timeout,
                    .max_body_bytes = k_max_installer_bytes});
    // Starts as an error because a default-constructed result would hold an empty byte vector and
    // count as success. Each branch below replaces it.
    UpdateDownloadResult result = std::unexpected(UpdaterError{});
    if (!response) {
        result = std::unexpected(response.error());
    } else if (response->status < 200 || response->status > 299) {
        // A 404, for example, reads "Download request failed with status: 404 Not Found". The body
        // of such an answer is never verified or kept.
        result = std::unexpected(UpdaterError{
            fmt::format("Download request failed with status: {}", http_status_text(response->status))});
    } else if (auto verified = verify(app, update, response->body); !verified) {
        result = std::unexpected(verified.error());
    } else {
        // The body is moved out only after verify has read it.
        result = std::move(response->body);
    }
    (void)app.shell().post([app, update = std::move(update), result = std::move(result)]() mutable {
        finish_update_download(app, std::move(update), std::move(result));
    });
}

void finish_update_download(AppHandle& app, AvailableUpdate update, UpdateDownloadResult result) {
    start_update_install(app, std::move(update), std::move(result));
}

void start_update_install(AppHandle& app, AvailableUpdate update, UpdateDownloadResult result) {
    if (!result) {
        fail_update(app, result.error().text());
        return;
    }
    State& state = app.state<State>();
    const char* refusal = nullptr;
    {
        // The capture lock is held from the test to the claim, so a capture cannot begin between
        // finding Idle and setting UpdateInstalling.
        auto capture = state.capture.lock();
        // Tested before the capture phase, so a pending recovery is the reason given even when a
        // capture is also open.
        if (state.recovery_pending.load()) {
            refusal = k_update_refused_recovery;
        } else {
            switch (capture->phase) {
                case CapturePhase::SelectingRegion:
                case CapturePhase::Countdown:
                case CapturePhase::Capturing:
                case CapturePhase::Preview:
                    refusal = k_update_refused_capture;
                    break;
                case CapturePhase::Idle:
                    // No capture can begin from here until the process ends or the install fails.
                    capture->phase = CapturePhase::UpdateInstalling;
                    break;
                case CapturePhase::UpdateInstalling:
                    refusal = k_update_refused_installing;
                    break;
            }
        }
    }
    if (refusal == nullptr) {
        // The temporary lock ends with this statement, which leaves refresh_update_item free to
        // take it. The version is read here, before update moves into the thread.
        state.updater_status.lock()->set_phase(UpdaterPhase::installing(update.version));
        refresh_update_item(app);
        app.workers().start([app, update = std::move(update), installer = std::move(*result)]() mutable {
            update_install_thread(app, std::move(update), std::move(installer));
        });
        return;
    }
    // The whole record goes back into Available, so a later click can try again. The downloaded
    // bytes are dropped with result, and that click downloads them anew.
    state.updater_status.lock()->set_phase(UpdaterPhase::available(std::move(update)));
    refresh_update_item(app);
    set_status(app, refusal);
}

void update_install_thread(AppHandle app, AvailableUpdate update, std::vector<std::uint8_t> installer) {
    UpdaterError error;
    // The bytes are verified again just before use, and the installer is not started if this
    // fails.
    if (auto verified = verify(app, update, installer); !verified) {
        error = verified.error();
    } else if (auto started = app.updater().start_installer(installer); !started) {
        error = started.error();
    } else {
        // Reached only once the installer has started; a failure to start it goes to the post
        // below instead, and the program keeps running.
        app.updater().end_process(0);
        return;
    }
    (void)app.shell().post(
        [app, error = std::move(error)]() mutable { finish_update_install(app, std::move(error)); });
}

void finish_update_install(AppHandle& app, UpdaterError error) {
    // Gives back the claim made in start_update_install. Left at UpdateInstalling, the guard would
    // refuse each later attempt as already installing.
    app.state<State>().capture.lock()->phase = CapturePhase::Idle;
    fail_update(app, error.text());
}

}  // namespace tavelmorn
