// Rules about which time values the program can show as local calendar time.
#pragma once

#include <cstdint>
#include <ctime>

// Every time value must reach the local-time conversion unchanged.
static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "time_t must hold 64-bit time values");

// 3001-01-01 07:59:59 UTC: the last instant that the Windows C runtime's
// local-time conversion accepts, and so the last one a record may show on
// any platform.
inline constexpr std::int64_t LAST_CALENDAR_TIME = 32535244799;

// True when `t` has a calendar form that a time column can show.
constexpr bool has_calendar_form(std::int64_t t)
{
    return t >= 0 && t <= LAST_CALENDAR_TIME;
}

// No offset from UTC reaches two days (the zone database's largest are
// under 16 hours, a TZ string's at most 24:59:59), so a time more than two
// days inside the range 1970 to 3000 has a local year in it wherever it is
// seen from.
inline constexpr std::int64_t SAFE_MARGIN = std::int64_t{2} * 86400;
// 3001-01-01 00:00:00 UTC.
inline constexpr std::int64_t START_OF_3001 = 32535216000;

// checked_file_time for a time within two days of 1970 or 3001, where the
// local year decides.
std::int64_t checked_file_time_near_ends(std::int64_t t);

// A file time as the lookup yields it: `t` itself when its local calendar
// year lies between 1970 and 3000, NO_TIME otherwise (also when the local
// time conversion fails). Nearly every file time lies far from both ends;
// those need no conversion, which is the costliest step of a run, and the
// test for them is inline, since a walk makes it for every file.
inline std::int64_t checked_file_time(std::int64_t t)
{
    if (t >= SAFE_MARGIN && t < START_OF_3001 - SAFE_MARGIN) {
        return t;
    }
    return checked_file_time_near_ends(t);
}

// Reads the local time zone, as the first conversion would; returns 0, or
// the errno value of the failure when the zone that TZ (or the system's
// setting) names exists but cannot be read, with that name in `*zone`. A
// zone that does not exist is no failure: the C library takes such a name
// as UTC, as it always has.
int local_zone_error(const char **zone);
