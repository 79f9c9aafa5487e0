#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>

#include "platform/accessibility.h"

namespace tavelmorn::linux_backend {

// Starts `helper_program` as the accessibility helper for one reading and opens the window's tree
// there. The elements answer through the helper until `give_up_at`; then, or when the last element
// of the tree is gone, the helper is killed and reaped, and every read still to come answers none.
// The tree's link tells a helper that ended before the give-up time (`Lost`) from one given up on.
std::expected<std::unique_ptr<A11yElement>, A11yError> open_helper_window(
    const std::filesystem::path& helper_program, const TopLevelWindow& window,
    std::chrono::steady_clock::time_point give_up_at);

}  // namespace tavelmorn::linux_backend
