/*
 * Runs an update check from the click or timer to the tray item. start_update_check claims the
 * phase on the main thread and sends update_check_task off asynchronously; that task builds a
 * checker from the configuration, asks the endpoints and posts the outcome back, where
 * finish_update_check applies it. The generation number read at the start ties an outcome to the
 * phase it was started from. The updater_status lock is not reentrant and refresh_update_item
 * takes it too, so the scopes that hold it close before that call.
 */
#include "app/updater/update_check.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "app/state.h"
#include "app/status.h"
#include "app/updater/update_item.h"
#include "app/updater/update_manifest.h"
#include "config/app_config.h"

namespace tavelmorn {

HttpClientSettings configure_update_client(HttpClientSettings settings) {
    // The 60 s constant converts without loss to the millisecond field, giving 60000.
    settings.read_timeout = k_update_read_timeout;
    return settings;
}

std::expected<UpdateChecker, UpdaterError> build_update_checker(const AppConfig& config,
                                                                const Updater& updater,
                                                                std::chrono::milliseconds request_timeout,
                                                                const HttpClientHook& hook) {
    auto updater_config = read_updater_config(config);
    if (!updater_config) return std::unexpected(updater_config.error());
    // read_updater_config accepts a configuration without endpoints, so the empty list is turned
    // into an error here, before check_for_update would loop over nothing and blame the remote.
    if (updater_config->endpoints.empty())
        return std::unexpected(UpdaterError{"no update endpoint is configured"});
    UpdateChecker checker{std::move(*updater_config), updater.platform_keys(), config.package.version,
                          request_timeout, HttpClientSettings{}};
    // An empty std::function tests false; the client then keeps its default read timeout of 0 ms.
    if (hook) checker.client = hook(checker.client);
    return checker;
}

UpdateCheckResult check_for_update(Updater& updater, const UpdateChecker& checker) {
    std::optional<UpdaterError> remembered;
    std::optional<ReleaseManifest> found;
    for (const std::string& endpoint : checker.config.endpoints) {
        auto response = updater.get(HttpRequest{.url = endpoint,
                                                .accept = "application/json",
                                                .total_timeout = checker.request_timeout,
                                                .read_timeout = checker.client.read_timeout,
                                                .max_body_bytes = k_max_manifest_bytes});
        if (!response) {
            // The error is only kept for later, so a working endpoint further down the list can
            // still answer the check.
            remembered = response.error();
            continue;
        }
        // 204 is a full answer meaning no newer release: it ends the check at once and drops an
        // error remembered from an earlier endpoint.
        if (response->status == 204) return std::optional<AvailableUpdate>();
        // A status outside 200 to 299 is passed over without being remembered. If the first
        // endpoint fails to connect and the second answers 404, the caller gets the connection
        // error; if both answer 404, it gets the general text after the loop.
        if (response->status < 200 || response->status > 299) continue;
        nlohmann::json json;
        try {
            // The parser throws on malformed input. That ends the whole check, while a well-formed
            // answer with an invalid manifest only moves on to the next endpoint.
            json = nlohmann::json::parse(response->body.begin(), response->body.end());
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(
                UpdaterError{fmt::format("the answer of {} is not JSON: {}", endpoint, e.what())});
        }
        auto manifest = read_release_manifest(json, checker.platform_keys);
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        // Errors of earlier endpoints must be cleared here, because a remembered error is tested
        // before the found manifest after the loop.
        remembered.reset();
        found = std::move(*manifest);
        break;
    }
    if (remembered) return std::unexpected(*remembered);
    if (!found) return std::unexpected(UpdaterError{"Could not fetch a valid release JSON from the remote"});
    // Only a strictly greater version is an update: with 1.4.0 running, a manifest for 1.4.0 or
    // 1.3.9 gives none and one for 1.5.0 is offered.
    if (compare(found->version, checker.current_version) != std::strong_ordering::greater)
        return std::optional<AvailableUpdate>();
    return std::optional<AvailableUpdate>(std::move(found->update));
}

void start_update_check(AppHandle& app, bool report_errors) {
    std::uint64_t generation = 0;
    {
        // The phase test, the change to Checking and the reading of the generation share one hold
        // of the lock, so no other change can slip in between.
        auto status = app.state<State>().updater_status.lock();
        switch (status->phase.kind()) {
            case UpdaterPhaseKind::Idle:
            case UpdaterPhaseKind::UpToDate:
            case UpdaterPhaseKind::Failed:
                status->set_phase(UpdaterPhase::checking());
                break;
            case UpdaterPhaseKind::Available:
                // The found update stays offered while the check runs.
                break;
            // These phases already have a task under way, so the call ends before it starts
            // another.
            case UpdaterPhaseKind::Checking:
            case UpdaterPhaseKind::Downloading:
            case UpdaterPhaseKind::Installing:
                return;
        }
        // Read after set_phase, so that it includes the step just made: from Idle at generation 4
        // the task carries 5. From Available the phase is not set and the number stays as it was.
        generation = status->generation;
    }
    refresh_update_item(app);
    app.shell().run_async(
        [app, generation, report_errors] { update_check_task(app, generation, report_errors); });
}

void update_check_task(AppHandle app, std::uint64_t generation, bool report_errors) {
    auto checker =
        build_update_checker(app.config(), app.updater(), k_update_check_timeout, configure_update_client);
    // A configuration error takes the same path as a failed request, so the phase still leaves
    // Checking when the outcome is applied.
    UpdateCheckResult result = checker ? check_for_update(app.updater(), *checker)
                                       : UpdateCheckResult(std::unexpected(checker.error()));
    // A loop that no longer takes tasks has no one left to tell.
    (void)app.shell().post(
        [app, outcome = UpdateCheckOutcome{std::move(result), generation, report_errors}]() mutable {
            finish_update_check(std::move(outcome), app);
        });
}

void finish_update_check(UpdateCheckOutcome outcome, AppHandle& app) {
    {
        auto status = app.state<State>().updater_status.lock();
        // A differing number means the phase was set after the check began. If the user starts the
        // download of an offered update at generation 5, the phase moves to 6 and the outcome
        // carrying 5 is dropped.
        if (status->generation != outcome.generation) return;
        UpdaterPhase next = UpdaterPhase::idle();
        if (!outcome.result) {
            // A failed check does not withdraw an update that is already on offer, and shows no
            // message even when errors are to be reported.
            if (status->phase.kind() == UpdaterPhaseKind::Available) return;
            if (outcome.report_errors) {
                // This call runs with updater_status locked, so set_status must not lock it.
                // Without report_errors the failure stays silent and the phase returns to Idle.
                set_status(app, fmt::format("Error: update check: {}", outcome.result.error().text()));
                next = UpdaterPhase::failed();
            }
        } else if (!*outcome.result) {
            next = UpdaterPhase::up_to_date();
        } else {
            // The first dereference opens the expected and the second the optional; both were
            // tested above.
            next = UpdaterPhase::available(std::move(**outcome.result));
        }
        status->set_phase(std::move(next));
    }
    refresh_update_item(app);
}

}  // namespace tavelmorn
