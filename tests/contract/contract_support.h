#pragma once

// What every contract suite shares: the wait bound and the desktop that the Linux environments set
// their scene on. Each suite names its two environments `Fake` and `Linux`, outside any anonymous
// namespace, so that ctest lists a test as Suite.Test<tavelmorn::contract::Fake>.

#include <chrono>
#include <string>

#include "desktop_session.h"

namespace tavelmorn::contract {

// Generous: the suites run in parallel on a loaded machine, and a wait ends as soon as its
// condition holds.
inline constexpr std::chrono::seconds k_wait{20};

// The desktop of the whole test program (an Xvfb display and a D-Bus session of its own), started
// on first use: empty when it runs, otherwise why not.
inline std::string desktop_error() {
    return tavelmorn::testing::process_desktop() != nullptr ? "" : "the test desktop did not start";
}

}  // namespace tavelmorn::contract
