#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/installer_copy.h"
#include "platform/updater.h"

namespace tavelmorn::linux_backend {

// The switch of an installer's passive mode: progress shown, no questions.
inline constexpr const char* k_passive_switch = "--passive";

// Starts the installer (one executable file: a program or a `#!` script) from a copy that nothing can
// change between the check and the start: a sealed anonymous memory file or, where the kernel refuses
// to run one, a file that only this process can reach (see installer_copy.h). `arguments` follow its
// name; it runs detached in a session of its own with standard input from /dev/null. Returns once
// the new program runs (its exec succeeded), or the cause with the system's message.
std::expected<void, UpdaterError> start_installer_detached(
    std::span<const std::uint8_t> installer, const std::vector<std::string>& arguments,
    const InstallerCopyPlaces& places = system_installer_copy_places());

}  // namespace tavelmorn::linux_backend
