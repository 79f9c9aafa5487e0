#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "app/updater/updater_state.h"
#include "platform/app_handle.h"
#include "platform/updater.h"

namespace tavelmorn {

// The total time of the download of an installer.
inline constexpr std::chrono::seconds k_update_download_timeout{3'600};
// An installer larger than this fails the download instead of filling the memory.
inline constexpr std::size_t k_max_installer_bytes = 256 * 1024 * 1024;

// The refusals of the install guard, in the order they are tested.
inline constexpr const char* k_update_refused_recovery =
    "Update not started: a capture from the last run is still being saved.";
inline constexpr const char* k_update_refused_capture =
    "Update not started: finish the capture and close the preview first.";
inline constexpr const char* k_update_refused_installing = "The update is already installing.";

// The installer's verified bytes, or the component's error.
using UpdateDownloadResult = std::expected<std::vector<std::uint8_t>, UpdaterError>;

// Main thread, phase Available: the found update moves into the download (phase Downloading).
// Returns false, changing nothing, in any other phase.
bool start_update_download(AppHandle& app);
// The async task of the download: GET, status, signature; posts finish_update_download.
void update_download_task(AppHandle app, AvailableUpdate update);
// Main thread.
void finish_update_download(AppHandle& app, AvailableUpdate update, UpdateDownloadResult result);
// Main thread: a failed download, or the install guard and the start of the install thread.
void start_update_install(AppHandle& app, AvailableUpdate update, UpdateDownloadResult result);
// The install thread: the signature once more, then the installer; ends the process when it runs,
// posts finish_update_install otherwise.
void update_install_thread(AppHandle app, AvailableUpdate update, std::vector<std::uint8_t> installer);
// Main thread, only after a failed installation.
void finish_update_install(AppHandle& app, UpdaterError error);

}  // namespace tavelmorn
