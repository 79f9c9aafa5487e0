#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/system.h"

namespace tavelmorn {

// The identity of one capture, both fields taken from one reading of the clock.
struct CaptureStamp {
    // UUID version 7 of the capture millisecond: 36 characters, lower case, 8-4-4-4-12.
    std::string id;
    // The same millisecond as "YYYY-MM-DDTHH:MM:SS.mmmZ".
    std::string captured_at_utc;

    bool operator==(const CaptureStamp&) const = default;
};

// Milliseconds since 1970-01-01T00:00:00Z of a wall-clock reading; 0 for a time before 1970.
std::uint64_t unix_ms(std::chrono::system_clock::time_point time);
// unix_ms of the system's UTC wall clock now.
std::uint64_t now_ms();

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a signed millisecond count since 1970 (proleptic Gregorian, UTC,
// no leap seconds), so -1 is 1969-12-31T23:59:59.999Z. Years outside 0000-9999 carry a sign; a
// time beyond the calendar's range (about 262,000 years either way) is fatal.
std::string format_utc_ms(std::int64_t ms);

// A new stamp at the current time. A failing random source is fatal.
CaptureStamp new_capture_id(System& system);
// A new stamp at a given millisecond: 48 bits of time, version 7, variant 10, 74 random bits.
CaptureStamp new_capture_id(System& system, std::uint64_t ms);

}  // namespace tavelmorn
