#include "record/capture_stamp.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tavelmorn {

std::uint64_t unix_ms(std::chrono::system_clock::time_point time) {
    const auto since_epoch = time.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t now_ms() {
    return unix_ms(std::chrono::system_clock::now());
}

namespace {

// The calendar's limits: years beyond these have no date form.
constexpr std::int64_t min_year = -262143;
constexpr std::int64_t max_year = 262142;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (the era-based method: 400-year cycles of
// 146097 days, years starting in March so that the leap day comes last).
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t mp = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string format_utc_ms(std::int64_t ms) {
    // Floor division, so the milliseconds are always 0..999.
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t second_of_day = seconds % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        days -= 1;
    }
    const CivilDate date = civil_from_days(days);
    if (date.year < min_year || date.year > max_year) {
        std::fputs("format_utc_ms: time outside the calendar range\n", stderr);
        std::abort();
    }
    const std::string year =
        date.year >= 0 && date.year <= 9999
            ? fmt::format("{:04}", date.year)
            : fmt::format("{}{:04}", date.year < 0 ? '-' : '+', date.year < 0 ? -date.year : date.year);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, date.month, date.day,
                       second_of_day / 3600, (second_of_day / 60) % 60, second_of_day % 60, millis);
}

CaptureStamp new_capture_id(System& system) {
    return new_capture_id(system, now_ms());
}

CaptureStamp new_capture_id(System& system, std::uint64_t ms) {
    std::array<std::uint8_t, 16> bytes{};
    if (!system.secure_random(bytes)) {
        std::fputs("new_capture_id: the secure random source failed\n", stderr);
        std::abort();
    }
    for (int i = 0; i < 6; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
    bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0F));
    bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));

    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(hex[bytes[i] >> 4]);
        id.push_back(hex[bytes[i] & 0x0F]);
    }
    // The id's time field holds only 48 bits; the text names the same millisecond as long as the
    // clock stays below the year 10889, which a wall clock does.
    return {std::move(id), format_utc_ms(static_cast<std::int64_t>(ms))};
}

}  // namespace tavelmorn
