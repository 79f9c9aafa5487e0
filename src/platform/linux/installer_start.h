#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/updater.h"

namespace tavelmorn::linux_backend {

// The switch of an installer's passive mode: progress shown, no questions.
inline constexpr const char* k_passive_switch = "--passive";

// Starts the installer (one executable file: a program or a `#!` script) from a sealed anonymous
// memory file, so that nothing can change the verified bytes between the check and the start, with
// `arguments` after its name; detached in a session of its own with standard input from /dev/null.
// Returns once the new program runs (its exec succeeded), or the cause with the system's message.
std::expected<void, UpdaterError> start_installer_detached(std::span<const std::uint8_t> installer,
                                                           const std::vector<std::string>& arguments);

}  // namespace tavelmorn::linux_backend
