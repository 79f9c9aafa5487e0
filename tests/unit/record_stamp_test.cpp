/*
 * Checks the pieces of a capture's stamp: the time text, the clock reading and the id.
 * format_utc_ms writes signed milliseconds since 1970 as text, and unix_ms turns a clock time into
 * unsigned milliseconds. new_capture_id puts one millisecond value both into the id and into the
 * time text, and fills the rest of the id with random bytes from the system, which the fake makes
 * predictable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "fakes/fake_system.h"
#include "record/capture_stamp.h"

namespace tavelmorn {
namespace {

TEST(FormatUtcMs, Dates) {
    // Times before 1970 round down to the second, so the milliseconds stay positive: -1001 is
    // second -2 plus 999 ms, which gives 23:59:58.999.
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-1000, "1969-12-31T23:59:59.000Z"},
        {-1001, "1969-12-31T23:59:58.999Z"},
        {999, "1970-01-01T00:00:00.999Z"},
        {1719837296789, "2024-07-01T12:34:56.789Z"},
        {1793959200000, "2026-11-06T10:00:00.000Z"},
        // Leap days: a year divisible by 4, by 400, and one divisible by 100 only.
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {1709164800000, "2024-02-29T00:00:00.000Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {4107542400000, "2100-03-01T00:00:00.000Z"},
        {4107456000000, "2100-02-28T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {-62167219200000, "0000-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        const std::string text = format_utc_ms(c.ms);
        EXPECT_EQ(text, c.text) << c.ms;
        EXPECT_EQ(text.size(), 24u);
    }
    // Outside four-digit years the year carries its sign.
    EXPECT_EQ(format_utc_ms(253402300800000), "+10000-01-01T00:00:00.000Z");
    EXPECT_EQ(format_utc_ms(-62167219200001), "-0001-12-31T23:59:59.999Z");
}

TEST(FormatUtcMsDeathTest, TimeBeyondTheCalendarIsFatal) {
    // The call runs in a child process, and its error output must contain the given words.
    EXPECT_DEATH(format_utc_ms(INT64_MAX), "calendar range");
    EXPECT_DEATH(format_utc_ms(INT64_MIN), "calendar range");
}

TEST(NowMs, ClockBefore1970GivesZero) {
    using std::chrono::system_clock;
    EXPECT_EQ(unix_ms(system_clock::time_point{}), 0u);
    // The result is unsigned and cannot hold a time before 1970, so such a clock gives 0.
    EXPECT_EQ(unix_ms(system_clock::time_point{} - std::chrono::seconds(5)), 0u);
    // Just under 2 ms is cut to 1, not rounded up.
    EXPECT_EQ(unix_ms(system_clock::time_point{} + std::chrono::nanoseconds(1'999'999)), 1u);
    EXPECT_EQ(unix_ms(system_clock::time_point{} + std::chrono::milliseconds(1719837296789)), 1719837296789u);
    // The clock of this machine is past 2020.
    EXPECT_GT(now_ms(), 1577836800000u);
}

TEST(NewCaptureId, Uuid7LayoutNamesTheSameMillisecond) {
    fakes::FakeSystem system;
    system.next_random = 0xF0;  // random bytes F0 F1 ... so every version and variant bit is overwritten
    const std::uint64_t ms = 0x0190F5C27A1B;
    // The time replaces the first six bytes, so the random ones show from F6 on. F6 becomes 76 as
    // its high half gives way to the version, and F8, binary 11111000, becomes 10111000, which is
    // B8.
    const CaptureStamp stamp = new_capture_id(system, ms);
    ASSERT_EQ(stamp.id.size(), 36u);
    // Bytes 0-5 the time, byte 6 "7" + random nibble, byte 8 "10" + random bits, the rest random.
    EXPECT_EQ(stamp.id, "0190f5c2-7a1b-76f7-b8f9-fafbfcfdfeff");
    EXPECT_EQ(stamp.captured_at_utc, format_utc_ms(static_cast<std::int64_t>(ms)));
    for (const std::size_t hyphen : {8u, 13u, 18u, 23u}) EXPECT_EQ(stamp.id[hyphen], '-');
    for (char c : stamp.id)
        EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << stamp.id;
}

TEST(NewCaptureId, ZeroClockAndVariantBits) {
    fakes::FakeSystem system;
    const CaptureStamp stamp = new_capture_id(system, 0);  // random bytes 00 01 02 ...
    EXPECT_EQ(stamp.id, "00000000-0000-7607-8809-0a0b0c0d0e0f");
    EXPECT_EQ(stamp.captured_at_utc, "1970-01-01T00:00:00.000Z");
}

TEST(NewCaptureId, SameMillisecondSharesTheTimeFieldOnly) {
    fakes::FakeSystem system;
    const CaptureStamp a = new_capture_id(system, 1719837296789);
    const CaptureStamp b = new_capture_id(system, 1719837296789);
    EXPECT_EQ(a.id.substr(0, 13), b.id.substr(0, 13));  // 12 hex digits and one hyphen
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.captured_at_utc, b.captured_at_utc);
}

TEST(NewCaptureId, ReadsTheClockOnce) {
    fakes::FakeSystem system;
    const std::uint64_t before = now_ms();
    const CaptureStamp stamp = new_capture_id(system);
    const std::uint64_t after = now_ms();
    // Leaves out the hyphen at index 8; the 12 hex digits are the 48-bit time.
    const std::string hex = stamp.id.substr(0, 8) + stamp.id.substr(9, 4);
    const std::uint64_t ms = std::stoull(hex, nullptr, 16);
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    // Two clock readings could fall into different milliseconds, and then the id and the text
    // would disagree.
    EXPECT_EQ(stamp.captured_at_utc, format_utc_ms(static_cast<std::int64_t>(ms)));
}

TEST(NewCaptureIdDeathTest, FailingRandomSourceIsFatal) {
    fakes::FakeSystem system;
    system.random_fails = true;
    EXPECT_DEATH(new_capture_id(system, 1), "random");
}

}  // namespace
}  // namespace tavelmorn
