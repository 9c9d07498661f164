// Local times of the zone that TZ names (or the system's), as morlith
// writes them, turned back into instants, and instants shown in ISO 8601
// with the zone's offset. The C library's own conversion decides, so that a
// log is read with the rules it was written with, on either platform.
#pragma once

#include <cstddef>
#include <cstdint>

// What the zone makes of the local times of one day, kept while a log's
// records go on within it.
struct zone_day {
    // The local day (local seconds / 86400), or an impossible one.
    std::int64_t day;
    // True when one offset holds the whole day and the days around it.
    bool uniform;
    // That offset; otherwise the candidates to try.
    long offsets[3];
    int offset_count;
    // On a day near a change of offset: the local hour (local seconds /
    // 3600) that the instants below hold for, how many there are (0, 1 or
    // 2), and the offsets that give them.
    std::int64_t hour;
    int hour_count;
    long hour_offsets[2];
};

void zone_day_init(zone_day *cache);

// instants_of for a day that the cache does not hold, or that a change of
// offset comes near.
int instants_near(zone_day *cache, std::int64_t local, std::int64_t out[2],
                  std::int64_t *gap_instant);

// The instants that the local time `local` (local seconds) stands for, the
// earlier first: one as a rule, two in the hour that the autumn change
// repeats, none in the hour that the spring change leaves out; then
// `*gap_instant` is the instant that the offset before the change gives.
// Inline, since a report makes it for every record, nearly always on the
// day of the record before.
inline int instants_of(zone_day *cache, std::int64_t local, std::int64_t out[2],
                       std::int64_t *gap_instant)
{
    if (cache->uniform && local >= cache->day * 86400 && local < cache->day * 86400 + 86400) {
        out[0] = local - cache->offsets[0];
        return 1;
    }
    return instants_near(cache, local, out, gap_instant);
}

// The zone's offset from UTC at the instant `t`, in seconds east.
long utc_offset(std::int64_t t);

// Room for an ISO 8601 time with its offset and the terminating NUL, for
// any year a 64-bit time can hold.
inline constexpr std::size_t ISO_BUFFER_SIZE = 64;

// Writes the instant `t` as local time in ISO 8601 with the zone's offset
// (2026-10-25T02:10:00+01:00) into `out`.
void format_iso(std::int64_t t, char (&out)[ISO_BUFFER_SIZE]);

// Reads an ISO 8601 time: a date, a date and a time, with an offset (Z,
// +01:00) or without one (local time); false for anything else.
bool parse_iso(const char *text, std::int64_t *t);
