#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "desktop_session.h"

namespace tavelmorn::testing {

// The fixture of a suite that runs on a desktop of its own: the desktop starts once for the suite
// and ends after its last test; a test on a desktop that did not come up fails at once with the
// reason. Templated on the suite so each suite keeps its own desktop and error.
//
// A suite that needs more on the desktop (a window manager, a tray) defines its own SetUpTestSuite:
// `if (!start_desktop()) return;`, then its steps, each putting its failure into s_setup_error. A
// suite's own SetUp calls DesktopSuite::SetUp() first and returns when HasFatalFailure().
template <typename Suite>
class DesktopSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_desktop(); }
    static void TearDownTestSuite() { s_session.reset(); }
    void SetUp() override { ASSERT_EQ(s_setup_error, "") << "the desktop could not be set up"; }

    // False, with the reason in s_setup_error, when the desktop did not start.
    static bool start_desktop(const DesktopOptions& options = {}) {
        auto session = DesktopSession::start(options);
        if (!session) {
            s_setup_error = session.error();
            return false;
        }
        s_session = std::move(*session);
        return true;
    }

    static inline std::unique_ptr<DesktopSession> s_session;
    static inline std::string s_setup_error;
};

}  // namespace tavelmorn::testing
