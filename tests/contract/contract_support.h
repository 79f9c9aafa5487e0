#pragma once

// What every contract suite shares: the names of its two instantiations and the desktop that the
// Linux environments set their scene on.

#include <chrono>
#include <string>

#include "desktop_session.h"

namespace tavelmorn::contract {

// Generous: the suites run in parallel on a loaded machine, and a wait ends as soon as its
// condition holds.
inline constexpr std::chrono::seconds k_wait{20};

// Names the typed instantiations after their environment ("Fake", "Linux").
struct EnvironmentName {
    template <typename Environment>
    static std::string GetName(int) {
        return Environment::k_name;
    }
};

// The desktop of the whole test program (an Xvfb display and a D-Bus session of its own), started
// on first use: empty when it runs, otherwise why not.
inline std::string desktop_error() {
    return tavelmorn::testing::process_desktop() != nullptr ? "" : "the test desktop did not start";
}

}  // namespace tavelmorn::contract
