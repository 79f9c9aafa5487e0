#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/updater/updater_config.h"
#include "app/updater/updater_state.h"
#include "config/semver.h"
#include "platform/app_handle.h"
#include "platform/updater.h"

namespace tavelmorn {

struct AppConfig;

// The total time of one endpoint request, answer included.
inline constexpr std::chrono::seconds k_update_check_timeout{30};
// No data for this long ends any request of the updater, check or download.
inline constexpr std::chrono::seconds k_update_read_timeout{60};
// A manifest larger than this is no manifest.
inline constexpr std::size_t k_max_manifest_bytes = 4 * 1024 * 1024;

// The settings of every HTTP client that the updater builds.
struct HttpClientSettings {
    std::chrono::milliseconds read_timeout{0};
};
using HttpClientHook = std::function<HttpClientSettings(HttpClientSettings)>;

// The client hook of the updater: the read timeout of 60 s, nothing else changed.
HttpClientSettings configure_update_client(HttpClientSettings settings);

// What a check works with, built from the application's configuration.
struct UpdateChecker {
    UpdaterConfig config;
    std::vector<std::string> platform_keys;
    SemVer current_version;
    std::chrono::milliseconds request_timeout{0};
    HttpClientSettings client;
};

std::expected<UpdateChecker, UpdaterError> build_update_checker(const AppConfig& config,
                                                                const Updater& updater,
                                                                std::chrono::milliseconds request_timeout,
                                                                const HttpClientHook& hook);

// An error, no newer release (none), or the update found.
using UpdateCheckResult = std::expected<std::optional<AvailableUpdate>, UpdaterError>;

// Asks the endpoints in their order with the outcome rules of a check.
UpdateCheckResult check_for_update(Updater& updater, const UpdateChecker& checker);

// What a finished check posts to the main thread.
struct UpdateCheckOutcome {
    UpdateCheckResult result;
    std::uint64_t generation = 0;
    // True when the user asked for the check, false for the daily check.
    bool report_errors = false;
};

// Main thread: starts a check unless the phase forbids it (Checking, Downloading, Installing).
void start_update_check(AppHandle& app, bool report_errors);
// The async task of a check; posts its outcome.
void update_check_task(AppHandle app, std::uint64_t generation, bool report_errors);
// Main thread: applies the outcome unless the updater has moved on since the check started.
void finish_update_check(UpdateCheckOutcome outcome, AppHandle& app);

}  // namespace tavelmorn
