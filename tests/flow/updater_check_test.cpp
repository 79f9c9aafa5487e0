// The update check on the fake desktop: the endpoint order and the outcome rules, the phases and
// generations they leave, what the user sees after a click and what a daily check keeps silent,
// and the daily timer on a scripted wall clock (the setting off, the clock set back, a suspend).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/updater/daily_update_check.h"
#include "app/updater/update_check.h"
#include "app/updater/update_item.h"
#include "config/app_config.h"
#include "fakes/fake_app.h"
#include "settings/settings_store.h"
#include "support/test_support.h"
#include "updater_fixture.h"

namespace tavelmorn::updater_flow {
namespace {

using fakes::FakeApp;
using fakes::FakeUpdater;
using namespace std::chrono_literals;

// One row of the table: the answers scripted for the two endpoints, who starts the check, and what
// the desktop must show once it has settled.
struct CheckCase {
    const char* name;
    // Answers for one address are handed out in the order given. An empty list scripts nothing for
    // that endpoint, which suits the rows where the check has to end before reaching it.
    std::vector<std::expected<HttpResponse, UpdaterError>> service;
    std::vector<std::expected<HttpResponse, UpdaterError>> static_file;
    // True starts the check by a click on the tray item, false by the daily path. The two rows
    // with both endpoints unreachable differ in this alone: the click ends in Failed with an error
    // text, the daily check in Idle with "Ready".
    bool user = true;
    UpdaterPhaseKind phase;
    std::string item;
    // Compared as a prefix, because the row with a body that is not JSON ends where the parser's
    // own wording would begin.
    std::string status;
    // The exact addresses in the order they were asked. A single entry proves that the first
    // answer ended the check, even where the second endpoint had a newer manifest ready.
    std::vector<std::string> asked;
};

// The rules the rows pin down: a 204, a usable manifest or a body that is not JSON ends the check
// at once. Any other status moves on to the next endpoint, while an unreachable endpoint or an
// invalid manifest moves on and leaves its error behind. The latest such error is shown if no
// later endpoint gives a manifest.
TEST_F(UpdaterFlowTest, OutcomesFollowTheEndpointsInOrder) {
    // The text used when no endpoint left an error to remember. With 404 and then 503 both servers
    // answered, so there is no more specific reason to show.
    const std::string no_manifest = "Could not fetch a valid release JSON from the remote";
    // The version rows turn on 0.2.0: that version and 0.1.9 are not newer, 0.2.1 is. 0.10.0 must
    // count as newer because 10 is greater than 2 as a number, although as plain text "0.10.0"
    // sorts before "0.2.0".
    const std::vector<CheckCase> cases = {
        {"204 ends the check",
         {status(204)},
         {ok(manifest("0.3.0"))},
         true,
         UpdaterPhaseKind::UpToDate,
         "No update available. Check again",
         "Ready",
         {k_service}},
        {"404 then a manifest",
         {status(404)},
         {ok(manifest("0.3.0"))},
         true,
         UpdaterPhaseKind::Available,
         "Update to 0.3.0 and restart",
         "Ready",
         {k_service, k_static}},
        {"500 then a manifest",
         {status(500)},
         {ok(manifest("0.3.0"))},
         true,
         UpdaterPhaseKind::Available,
         "Update to 0.3.0 and restart",
         "Ready",
         {k_service, k_static}},
        {"the same version",
         {ok(manifest("0.2.0"))},
         {},
         true,
         UpdaterPhaseKind::UpToDate,
         "No update available. Check again",
         "Ready",
         {k_service}},
        {"an older version",
         {ok(manifest("0.1.9"))},
         {},
         true,
         UpdaterPhaseKind::UpToDate,
         "No update available. Check again",
         "Ready",
         {k_service}},
        {"0.10.0 is newer as a semantic version",
         {ok(manifest("0.10.0"))},
         {},
         true,
         UpdaterPhaseKind::Available,
         "Update to 0.10.0 and restart",
         "Ready",
         {k_service}},
        {"0.2.1 is newer",
         {ok(manifest("0.2.1"))},
         {},
         true,
         UpdaterPhaseKind::Available,
         "Update to 0.2.1 and restart",
         "Ready",
         {k_service}},
        {"a release tag with a leading v, shown without it",
         {ok(manifest("v0.3.0"))},
         {},
         true,
         UpdaterPhaseKind::Available,
         "Update to 0.3.0 and restart",
         "Ready",
         {k_service}},
        {"a release tag with a leading v that is not newer",
         {ok(manifest("v0.2.0"))},
         {},
         true,
         UpdaterPhaseKind::UpToDate,
         "No update available. Check again",
         "Ready",
         {k_service}},
        {"a manifest without platforms",
         {ok(R"({"version":"0.3.0","url":"https://x/i","signature":"s"})")},
         {},
         true,
         UpdaterPhaseKind::Available,
         "Update to 0.3.0 and restart",
         "Ready",
         {k_service}},
        {"both unreachable after a click",
         {unreachable(k_service)},
         {unreachable(k_static)},
         true,
         UpdaterPhaseKind::Failed,
         "Update failed. Try again",
         std::string("Error: update check: error sending request for url (") + k_static +
             "): connection refused",
         {k_service, k_static}},
        {"both unreachable from the daily timer",
         {unreachable(k_service)},
         {unreachable(k_static)},
         false,
         UpdaterPhaseKind::Idle,
         "Check for updates",
         "Ready",
         {k_service, k_static}},
        {"no success status at all",
         {status(404)},
         {status(503)},
         true,
         UpdaterPhaseKind::Failed,
         "Update failed. Try again",
         "Error: update check: " + no_manifest,
         {k_service, k_static}},
        {"an unreachable endpoint is remembered past a 404",
         {unreachable(k_service)},
         {status(404)},
         true,
         UpdaterPhaseKind::Failed,
         "Update failed. Try again",
         std::string("Error: update check: error sending request for url (") + k_service +
             "): connection refused",
         {k_service, k_static}},
        {"a body that is not JSON ends the check",
         {ok("<html>")},
         {ok(manifest("0.3.0"))},
         true,
         UpdaterPhaseKind::Failed,
         "Update failed. Try again",
         std::string("Error: update check: the answer of ") + k_service + " is not JSON: ",
         {k_service}},
        {"an invalid manifest is remembered",
         {ok(manifest("0.3.0", "windows-x86_64"))},
         {status(404)},
         true,
         UpdaterPhaseKind::Failed,
         "Update failed. Try again",
         "Error: update check: the platform `linux-x86_64` was not found in the response `platforms` object",
         {k_service, k_static}},
        {"a valid manifest clears a remembered error",
         {ok(manifest("0.3.0", "windows-x86_64"))},
         {ok(manifest("0.3.0"))},
         true,
         UpdaterPhaseKind::Available,
         "Update to 0.3.0 and restart",
         "Ready",
         {k_service, k_static}},
        {"a manifest without signature",
         {ok(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u"}}})")},
         {status(404)},
         true,
         UpdaterPhaseKind::Failed,
         "Update failed. Try again",
         "Error: update check: the `signature` field was not set on the updater response",
         {k_service, k_static}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and desktop for each row, so that answers, requests and generations from
        // one row cannot reach the next. The directory is declared first and therefore outlives
        // the desktop that uses it.
        testing::TempDir case_dir;
        UpdaterDesktop one(case_dir.path());
        for (const auto& answer : c.service) one.desktop.updater.answer(k_service, answer);
        for (const auto& answer : c.static_file) one.desktop.updater.answer(k_static, answer);
        // Read before the check starts, since the test compares the number of steps and not an
        // absolute generation.
        const std::uint64_t before = one.updater().generation;
        if (c.user) {
            // A failed ASSERT returns from the whole test, so the rows after it are not run,
            // whereas a failed EXPECT lets them go on.
            ASSERT_TRUE(one.desktop.tray.click("update"));
        } else {
            // The daily check is posted as a main-thread task, the way the timer loop does it. The
            // lambda refers to `one`, so it has to run before this pass of the loop ends; the
            // settle below takes care of that.
            ASSERT_TRUE(one.desktop.shell.post([&] { run_daily_update_check(one.desktop.app); }));
        }
        one.desktop.settle();
        // A copy of the state after everything has settled, so the phase and the generation
        // compared below belong together.
        const UpdaterStatus after = one.updater();
        EXPECT_EQ(after.phase.kind(), c.phase);
        // Checking, then the outcome.
        EXPECT_EQ(after.generation, before + 2);
        EXPECT_EQ(one.item(), c.item);
        // The full status is printed on a mismatch, because a failed prefix test alone would only
        // say false.
        EXPECT_TRUE(one.whole_status().starts_with(c.status)) << one.whole_status();
        EXPECT_EQ(one.desktop.updater.requested_urls(), c.asked);
    }
}

// An empty address or signature is no address or signature: the check fails with the text of a
// missing one, and a second click checks again instead of downloading anything.
TEST_F(UpdaterFlowTest, AnEmptyUrlOrSignatureFailsTheCheckBeforeAnyDownload) {
    const std::string no_url = "Error: update check: the `url` field was not set on the updater response";
    const std::string no_signature =
        "Error: update check: the `signature` field was not set on the updater response";
    // A real signature of the installer bytes, so that in the rows with an empty url the url is
    // the only thing wrong.
    const std::string signature = FakeUpdater::signature_of(std::string(k_installer));
    struct Case {
        const char* name;
        std::string manifest;
        std::string status;
    };
    // Both shapes of a manifest are covered, the `platforms` entry and the top-level fields. The
    // raw strings are cut just after an opening quote and resume with the closing one, so the
    // inserted value ends up as a quoted JSON text.
    const std::vector<Case> cases = {
        {"an empty signature in the platform entry", manifest("0.3.0", "linux-x86_64", ""), no_signature},
        {"an empty url in the platform entry",
         R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"","signature":")" + signature + R"("}}})",
         no_url},
        {"an empty signature at the top level",
         R"({"version":"0.3.0","url":")" + std::string(k_installer_url) + R"(","signature":""})",
         no_signature},
        {"an empty url at the top level",
         R"({"version":"0.3.0","url":"","signature":")" + signature + R"("})", no_url},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir case_dir;
        // With a single endpoint there is no second answer that could replace the error, and each
        // check adds exactly one address to the request list.
        UpdaterDesktop one(case_dir.path(), {k_service});
        one.desktop.updater.answer(k_service, ok(c.manifest));
        // The installer can be fetched here on purpose: a download started by mistake would
        // succeed and show up in the request list.
        one.desktop.updater.answer(k_installer_url, ok(k_installer));
        // The second click starts from the Failed phase. It has to check again and end with the
        // same text, which shows that the rejected manifest was not kept as an update to install.
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE(click);
            one.click_and_settle();
            EXPECT_EQ(one.updater().phase.kind(), UpdaterPhaseKind::Failed);
            EXPECT_EQ(one.item(), "Update failed. Try again");
            EXPECT_EQ(one.whole_status(), c.status);
        }
        // Two checks and nothing else; a request for the installer would add a third address.
        EXPECT_EQ(one.desktop.updater.requested_urls(), (std::vector<std::string>{k_service, k_service}));
        EXPECT_EQ(one.desktop.updater.verifications(), 0);
    }
}

TEST_F(UpdaterFlowTest, ARequestAsksForJsonWithTheCheckTimeouts) {
    desktop.updater.answer(k_service, ok(manifest("0.3.0")));
    run.click_and_settle();
    // This has to be an ASSERT, as the next statement indexes the first request and an empty list
    // would make that undefined.
    ASSERT_EQ(desktop.updater.requests().size(), 1u);
    const HttpRequest request = desktop.updater.requests()[0];
    EXPECT_EQ(request.accept, "application/json");
    // The total limit and the read timeout are different values, 30 s and 60 s, so swapping them
    // would be noticed.
    EXPECT_EQ(request.total_timeout, 30s);
    EXPECT_EQ(request.read_timeout, 60s);
    auto found = run.updater().phase.update();
    // The phase holds an update only in some states, so its presence is asserted before the
    // pointer-like access below.
    ASSERT_TRUE(found);
    // The address, signature, notes and date must all survive from the manifest into the phase,
    // because the later download works from what is stored there.
    EXPECT_EQ(found->url, k_installer_url);
    EXPECT_EQ(found->signature, FakeUpdater::signature_of(std::string(k_installer)));
    EXPECT_EQ(found->notes, std::optional<std::string>("n"));
    EXPECT_EQ(found->pub_date, std::optional<std::string>("2026-12-01T00:00:00Z"));
}

TEST_F(UpdaterFlowTest, ASecondClickWhileCheckingStartsNothing) {
    desktop.updater.answer(k_service, ok(manifest("0.3.0")));
    // Not settled yet on purpose: the click itself switches to Checking, while the outcome still
    // waits to be delivered.
    ASSERT_TRUE(desktop.tray.click("update"));
    EXPECT_EQ(run.item(), "Checking for updates\u2026");
    EXPECT_FALSE(run.item_enabled());
    const std::uint64_t generation = run.updater().generation;
    // The item is disabled; the step itself refuses as well.
    start_update_check(desktop.app, true);
    EXPECT_EQ(run.updater().generation, generation);
    // The request was already made by the click, so a second check that got through would be
    // counted here even before the desktop settles.
    EXPECT_EQ(desktop.updater.requests().size(), 1u);
    desktop.settle();
    EXPECT_EQ(run.item(), "Update to 0.3.0 and restart");
}

// While an update is on offer, a daily check does not pass through Checking. The user keeps the
// install item during the check, and only a successful outcome replaces it.
TEST_F(UpdaterFlowTest, ADailyCheckWhileAnUpdateIsAvailable) {
    struct Case {
        const char* name;
        std::expected<HttpResponse, UpdaterError> answer;
        UpdaterPhaseKind phase;
        std::string item;
        // One step for a successful outcome, even when it finds the same release again, and none
        // for a failure. A check from Idle takes two steps, because Checking counts there as well.
        int generation_step;
    };
    const std::vector<Case> cases = {
        {"finds the same release", ok(manifest("0.3.0")), UpdaterPhaseKind::Available,
         "Update to 0.3.0 and restart", 1},
        {"finds a later release", ok(manifest("0.4.0")), UpdaterPhaseKind::Available,
         "Update to 0.4.0 and restart", 1},
        {"finds no newer release", ok(manifest("0.2.0")), UpdaterPhaseKind::UpToDate,
         "No update available. Check again", 1},
        {"fails", status(500), UpdaterPhaseKind::Available, "Update to 0.3.0 and restart", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir case_dir;
        UpdaterDesktop one(case_dir.path(), {k_service});
        one.desktop.updater.answer(k_service, ok(manifest("0.3.0")));
        // The second answer for the same address goes to the daily check; the first is used up by
        // the click that makes 0.3.0 available.
        one.desktop.updater.answer(k_service, c.answer);
        one.click_and_settle();
        // Taken after the click's check has settled, so the difference covers the daily check
        // alone.
        const std::uint64_t before = one.updater().generation;
        ASSERT_TRUE(one.desktop.shell.post([&] { run_daily_update_check(one.desktop.app); }));
        one.desktop.settle();
        const UpdaterStatus after = one.updater();
        EXPECT_EQ(after.phase.kind(), c.phase);
        EXPECT_EQ(after.generation, before + c.generation_step);
        EXPECT_EQ(one.item(), c.item);
        // Holds for the failing row too: the 500 neither withdraws the offered release nor shows
        // an error.
        EXPECT_EQ(one.status_line(), "Ready");
    }
}

// Guards the race between a check outcome and a click. The outcome belongs to an older state, so
// applying it would replace a running download of 0.3.0 with an offer of 0.4.0.
TEST_F(UpdaterFlowTest, ADownloadStartedWhileACheckRunsDropsTheCheckOutcome) {
    run.make_available("0.3.0");
    desktop.updater.answer(k_service, ok(manifest("0.4.0")));
    desktop.updater.answer(k_installer_url, ok(k_installer));
    // The daily check runs; its outcome waits in the main thread's queue when the user clicks.
    run_daily_update_check(desktop.app);
    // Exactly one task, the outcome of the check. If it had been delivered already, the rest of
    // the test would no longer exercise the race.
    EXPECT_EQ(desktop.shell.pending_tasks(), 1u);
    const std::uint64_t before = run.updater().generation;
    // The phase is still Available during the daily check, so this click starts the download and
    // not another check.
    ASSERT_TRUE(desktop.tray.click("update"));
    EXPECT_EQ(run.item(), "Downloading 0.3.0\u2026");
    // Delivers the stale outcome together with the work of the download, in queue order.
    desktop.shell.drain();
    // Downloading, then Installing: the stale outcome changed nothing in between.
    EXPECT_EQ(run.updater().generation, before + 2);
    EXPECT_EQ(run.updater().phase.kind(), UpdaterPhaseKind::Installing);
    EXPECT_EQ(run.item(), "Installing 0.3.0\u2026");
}

TEST_F(UpdaterFlowTest, AFailedUpdateOffersANewCheck) {
    run.make_available();
    fail_update(desktop.app, "x");
    // A failed phase no longer carries the update, so the next click has nothing to download and
    // leads to a check.
    EXPECT_FALSE(run.updater().phase.update());
    desktop.updater.answer(k_service, ok(manifest("0.2.0")));
    run.click_and_settle();
    EXPECT_EQ(run.updater().phase.kind(), UpdaterPhaseKind::UpToDate);
}

TEST_F(UpdaterFlowTest, AnEndpointThatIsNotATextFailsTheCheck) {
    // The settings are changed on a copy that is then set as a whole, so the configuration in use
    // is not edited in place.
    auto config = std::make_shared<AppConfig>(desktop.app.config());
    // A number where an address is expected. Its value returns in the error text, which tells the
    // user which entry is wrong.
    config->plugin_settings["updater"]["endpoints"] = nlohmann::json::array({17});
    desktop.app.set_config(config);
    run.click_and_settle();
    EXPECT_EQ(run.status_line(), "Error: update check: the update endpoint 17 is not a text");
    // The bad entry is found before any request goes out.
    EXPECT_TRUE(desktop.updater.requests().empty());
}

// The result is 60 s whether the settings passed in were built with 5 s or left at their defaults.
TEST(UpdateClientTest, ConfigureUpdateClientSetsOnlyTheReadTimeout) {
    EXPECT_EQ(configure_update_client(HttpClientSettings{5s}).read_timeout, 60s);
    EXPECT_EQ(configure_update_client({}).read_timeout, 60s);
}

// The daily loop on a scripted wall clock, run on the test's thread. Each sleep moves the clock by
// what the script says; the checks are the main-thread tasks that the loop posts.
class DailyTimerTest : public UpdaterFlowTest {
  protected:
    using TimePoint = std::chrono::system_clock::time_point;

    // Writes the setting to the settings file, so a running loop can pick up the change when it
    // next reads it. The ASSERT returns only from this helper, not from the test that called it.
    void set_daily(bool on) {
        Settings settings;
        settings.daily_update_check = on;
        ASSERT_TRUE(
            save_settings(dir.path() / "config", settings, linux_backend::posix_file_ops()).has_value());
    }

    // Runs the loop until `checks` checks were posted; each sleep goes through `move` (which moves
    // the clock), and the wall-clock times of the posts are returned.
    std::vector<TimePoint> run_until(
        std::size_t checks, std::function<void(fakes::FakeWallClock&, std::chrono::nanoseconds)> move) {
        std::vector<TimePoint> posted;
        // Tasks left over from earlier in the test form the baseline, so only growth beyond them
        // counts as a new post.
        std::size_t pending = desktop.shell.pending_tasks();
        int sleeps = 0;
        // Called for each sleep of the loop; returning false ends the loop. The lambda refers to
        // locals of this function, so the loop must run before the function returns.
        desktop.clock.set_script([&](fakes::FakeWallClock& clock, std::chrono::nanoseconds sleep) {
            // No sleep may exceed 600 s, which bounds how late a clock change or a wake-up is
            // noticed. A sleep of zero or less would let the loop spin.
            EXPECT_LE(sleep, 600s);
            EXPECT_GT(sleep, 0ns);
            // A post is noticed at the sleep that follows it, before `move` touches the clock, so
            // the time recorded is still the time of the post.
            if (desktop.shell.pending_tasks() > pending) {
                pending = desktop.shell.pending_tasks();
                posted.push_back(clock.now());
            }
            // The cap ends a loop that stops posting. The returned list is then shorter than asked
            // for, which is why callers assert its size before indexing. A normal day takes 144
            // sleeps of 600 s, far below the cap.
            if (posted.size() >= checks || ++sleeps > 100'000) return false;
            move(clock, sleep);
            return true;
        });
        daily_update_check_loop(desktop.app, desktop.clock);
        return posted;
    }

    // Has to be read before `run_until`, which moves the clock.
    TimePoint start_time() { return desktop.clock.now(); }
};

TEST_F(DailyTimerTest, FirstCheckAMinuteAfterStartThenDaily) {
    const TimePoint start = start_time();
    // The clock moves by exactly the sleep asked for, so the times below can be compared for
    // equality: one sleep of 60 s, then 144 of 600 s.
    auto posted = run_until(2, [](auto& clock, auto sleep) { clock.advance(sleep); });
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0] - start, 60s);
    EXPECT_EQ(posted[1] - posted[0], 86'400s);
    // The posted task is a silent check.
    desktop.updater.answer(k_service, status(500));
    desktop.updater.answer(k_static, status(500));
    desktop.settle();
    EXPECT_EQ(run.updater().phase.kind(), UpdaterPhaseKind::Idle);
    EXPECT_EQ(run.status_line(), "Ready");
    // The second task found the first check still in the queue (Checking) and started nothing.
    EXPECT_EQ(desktop.updater.requests().size(), 2u);
}

// A deadline reached with the setting off is used up, not held back: the one at 60 s passes
// without a post and the next lies a full day later.
TEST_F(DailyTimerTest, TheSettingOffSkipsADeadlineAndIsReadAgainADayLater) {
    set_daily(false);
    const TimePoint start = start_time();
    bool switched_on = false;
    auto posted = run_until(1, [&](auto& clock, auto sleep) {
        clock.advance(sleep);
        // Switched on an hour after start: no check at once, the next deadline is the day's.
        if (!switched_on && clock.now() - start >= 3600s) {
            set_daily(true);
            switched_on = true;
        }
    });
    ASSERT_EQ(posted.size(), 1u);
    // 86,460 s after the start. A check made as soon as the setting came on would show up here as
    // a much earlier time.
    EXPECT_EQ(posted[0] - start, 60s + 86'400s);
}

TEST_F(DailyTimerTest, TheClockSetBackByDaysWaitsAtMostOnePeriodFromThen) {
    // Set back during the first minute: the check comes a minute after the change was noticed.
    {
        bool set_back = false;
        TimePoint noticed;
        auto posted = run_until(1, [&](auto& clock, auto sleep) {
            if (!set_back) {
                // Stands in for the first sleep: the clock jumps back and does not advance, so the
                // loop next looks at the clock exactly at `noticed`.
                clock.set(clock.now() - std::chrono::days(5));
                noticed = clock.now();
                set_back = true;
                return;
            }
            clock.advance(sleep);
        });
        ASSERT_EQ(posted.size(), 1u);
        // Keeping the old deadline would have meant waiting five days and a minute.
        EXPECT_EQ(posted[0] - noticed, 60s);
    }
    // Set back in the middle of a day's wait: the next check a day after the change, not five days
    // and a day.
    {
        // Runs the check queued by the first block, so the second block does not start with it
        // pending.
        desktop.shell.drain();
        int sleeps = 0;
        TimePoint noticed;
        auto posted = run_until(2, [&](auto& clock, auto sleep) {
            // The first sleep is 60 s and the next 48 are 600 s, so the jump comes 28,800 s, or
            // eight hours, after the first check.
            if (++sleeps == 50) {
                clock.set(clock.now() - std::chrono::days(5));
                noticed = clock.now();
                return;
            }
            clock.advance(sleep);
        });
        ASSERT_EQ(posted.size(), 2u);
        // The wait starts anew from the change with a full period; the eight hours already waited
        // are not credited.
        EXPECT_EQ(posted[1] - noticed, 86'400s);
    }
}

TEST_F(DailyTimerTest, ASuspendAcrossADeadlineChecksSoonAfterWaking) {
    int sleeps = 0;
    TimePoint woke;
    auto posted = run_until(2, [&](auto& clock, auto sleep) {
        clock.advance(sleep);
        // Asleep for three days in the middle of the first day's wait.
        if (++sleeps == 20) {
            clock.advance(std::chrono::days(3));
            woke = clock.now();
        }
    });
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_GE(posted[1], woke);
    // One longest sleep is the most that may pass between waking and the check.
    EXPECT_LE(posted[1] - woke, 600s);
}

TEST_F(DailyTimerTest, UnreadableSettingsCountAsOn) {
    std::filesystem::create_directories(dir.path() / "config");
    // Broken JSON in the file that holds the setting. The check must still come after 60 s, as if
    // the setting were on.
    testing::write_file(dir.path() / "config" / "settings.json", "{not json");
    const TimePoint start = start_time();
    auto posted = run_until(1, [](auto& clock, auto sleep) { clock.advance(sleep); });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0] - start, 60s);
}

TEST_F(DailyTimerTest, AFailedPostIsDroppedAndTheLoopGoesOn) {
    // `run_until` cannot be used here, since it recognises a check by a growing queue and a failed
    // post adds nothing to it.
    desktop.shell.set_posts_fail(true);
    int sleeps = 0;
    desktop.clock.set_script([&](fakes::FakeWallClock& clock, std::chrono::nanoseconds sleep) {
        clock.advance(sleep);
        // Stops at the 400th sleep. With one sleep of 60 s and 399 of 600 s that is 239,460 s,
        // enough to pass the deadlines of three days.
        return ++sleeps < 400;
    });
    daily_update_check_loop(desktop.app, desktop.clock);
    // Only the script may end the loop; a loop that gave up after a failed post would leave a
    // smaller count.
    EXPECT_EQ(sleeps, 400);
}

// Tests the timer alone, without loop or clock. `wait` gives the time to sleep, or nothing when
// the check is due, and `fired` sets the next deadline a day after the time passed to it.
TEST(DailyUpdateTimerTest, SleepsAreCutTo600SecondsAndTheDeadlineIsKept) {
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
    DailyUpdateTimer timer(start);
    EXPECT_EQ(timer.wait(start), std::optional<std::chrono::nanoseconds>(60s));
    EXPECT_EQ(timer.wait(start + 60s), std::nullopt);
    // Moves the deadline to 86,460 s after the start. Until this call the timer would go on
    // reporting the first check as due.
    timer.fired(start + 60s);
    // A whole day is left, but the sleep is cut to 600 s. The deadline itself must not move with
    // the cut, which the next two calls confirm.
    EXPECT_EQ(timer.wait(start + 60s), std::optional<std::chrono::nanoseconds>(600s));
    EXPECT_EQ(timer.wait(start + 60s + 86'400s - 600s), std::optional<std::chrono::nanoseconds>(600s));
    // Less than 600 s remains, so the sleep is exactly the rest and the check is not late.
    EXPECT_EQ(timer.wait(start + 60s + 86'400s - 1s), std::optional<std::chrono::nanoseconds>(1s));
    // A clock moved forward leaves the deadline in the past: due at once.
    EXPECT_EQ(timer.wait(start + std::chrono::days(9)), std::nullopt);
}

}  // namespace
}  // namespace tavelmorn::updater_flow
