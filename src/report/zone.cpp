#include "zone.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "log_record.h"

namespace {

constexpr std::int64_t DAY = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// The local calendar fields of the instant `t`, or false where the C
// library has none.
bool local_fields(std::int64_t t, std::tm *fields)
{
    const auto as_time = static_cast<std::time_t>(t);
    const std::tm *local = std::localtime(&as_time);
    if (local == nullptr) {
        return false;
    }
    *fields = *local;
    return true;
}

// Local calendar fields, turned into local seconds.
std::int64_t local_seconds(const std::tm &fields)
{
    return days_from_civil(fields.tm_year + 1900, static_cast<unsigned>(fields.tm_mon + 1),
                           static_cast<unsigned>(fields.tm_mday)) *
               DAY +
           std::int64_t{fields.tm_hour} * 3600 + std::int64_t{fields.tm_min} * 60 + fields.tm_sec;
}

void refresh(zone_day *cache, std::int64_t day)
{
    cache->day = day;
    // The offsets two days before the day, at its middle and three days
    // after: where they agree, no change of offset comes near the day.
    const long before = utc_offset(day * DAY - 2 * DAY);
    const long middle = utc_offset(day * DAY + DAY / 2 - before);
    const long after = utc_offset(day * DAY + 3 * DAY);
    cache->uniform = before == middle && middle == after;
    cache->offset_count = 0;
    for (const long offset : {before, middle, after}) {
        if (std::find(cache->offsets, cache->offsets + cache->offset_count, offset) ==
            cache->offsets + cache->offset_count) {
            cache->offsets[cache->offset_count++] = offset;
        }
    }
}

} // namespace

void zone_day_init(zone_day *cache)
{
    *cache = zone_day{};
    cache->day = INT64_MIN;
    cache->uniform = false;
    cache->offset_count = 0;
    cache->hour = INT64_MIN;
}

long utc_offset(std::int64_t t)
{
    std::tm fields{};
    if (!local_fields(t, &fields)) {
        return 0;
    }
    return static_cast<long>(local_seconds(fields) - t);
}

namespace {

// The offsets that make `local` an instant the zone reads back as it, in
// the order of their instants; how many (0, 1 or 2).
int offsets_of(const zone_day &cache, std::int64_t local, long out[2])
{
    int count = 0;
    for (int i = 0; i < cache.offset_count && count < 2; ++i) {
        const long offset = cache.offsets[i];
        if (utc_offset(local - offset) == offset && (count == 0 || out[0] != offset)) {
            out[count++] = offset;
        }
    }
    // A larger offset is an earlier instant.
    if (count == 2 && out[1] > out[0]) {
        std::swap(out[0], out[1]);
    }
    return count;
}

} // namespace

int instants_near(zone_day *cache, std::int64_t local, std::int64_t out[2],
                  std::int64_t *gap_instant)
{
    const std::int64_t day = floor_div(local, DAY);
    if (day != cache->day) {
        refresh(cache, day);
        cache->hour = INT64_MIN;
    }
    *gap_instant = local - cache->offsets[0];
    if (cache->uniform) {
        out[0] = local - cache->offsets[0];
        return 1;
    }
    // Near a change of offset: each offset the zone takes there gives an
    // instant where the zone reads it back as this local time. An hour
    // whose first and last second read alike reads alike throughout (the
    // zones change on the hour, or the half hour, and then the hour is
    // looked at second by second).
    const std::int64_t hour = floor_div(local, 3600);
    if (hour != cache->hour) {
        long first[2] = {0, 0};
        long last[2] = {0, 0};
        const int count = offsets_of(*cache, hour * 3600, first);
        const bool alike = offsets_of(*cache, hour * 3600 + 3599, last) == count &&
                           (count == 0 || first[0] == last[0]) &&
                           (count < 2 || first[1] == last[1]);
        if (!alike) {
            long offsets[2] = {0, 0};
            const int n = offsets_of(*cache, local, offsets);
            for (int i = 0; i < n; ++i) {
                out[i] = local - offsets[i];
            }
            return n;
        }
        cache->hour = hour;
        cache->hour_count = count;
        cache->hour_offsets[0] = first[0];
        cache->hour_offsets[1] = first[1];
    }
    for (int i = 0; i < cache->hour_count; ++i) {
        out[i] = local - cache->hour_offsets[i];
    }
    return cache->hour_count;
}

void format_iso(std::int64_t t, char (&out)[ISO_BUFFER_SIZE])
{
    std::tm fields{};
    if (!local_fields(t, &fields)) {
        std::snprintf(out, sizeof out, "%lld", static_cast<long long>(t));
        return;
    }
    const long offset = static_cast<long>(local_seconds(fields) - t);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                  fields.tm_min, fields.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

bool parse_iso(const char *text, std::int64_t *t)
{
    const std::size_t len = std::strlen(text);
    // The date and time as a morlith timestamp's text, to read it alike.
    char stamp[TIMESTAMP_LEN + 1] = "00000000 000000";
    std::size_t at = 0;
    if (len < 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    std::memcpy(stamp, text, 4);
    std::memcpy(stamp + 4, text + 5, 2);
    std::memcpy(stamp + 6, text + 8, 2);
    at = 10;
    if (at < len && (text[at] == 'T' || text[at] == ' ')) {
        if (len < at + 6 || text[at + 3] != ':') {
            return false;
        }
        std::memcpy(stamp + 9, text + at + 1, 2);
        std::memcpy(stamp + 11, text + at + 4, 2);
        at += 6;
        if (at < len && text[at] == ':') {
            if (len < at + 3) {
                return false;
            }
            std::memcpy(stamp + 13, text + at + 1, 2);
            at += 3;
        }
    }
    std::int64_t local = 0;
    if (!parse_timestamp(stamp, &local)) {
        return false;
    }
    if (at == len) {
        // Local time: the earlier instant where it is ambiguous.
        zone_day cache;
        zone_day_init(&cache);
        std::int64_t out[2];
        std::int64_t gap = 0;
        *t = instants_of(&cache, local, out, &gap) > 0 ? out[0] : gap;
        return true;
    }
    if (text[at] == 'Z' && at + 1 == len) {
        *t = local;
        return true;
    }
    // An offset: a sign, then "hh:mm".
    const char sign = text[at];
    const char *o = text + at + 1;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if ((sign != '+' && sign != '-') || len != at + 6 || !digit(o[0]) || !digit(o[1]) ||
        o[2] != ':' || !digit(o[3]) || !digit(o[4])) {
        return false;
    }
    const unsigned hours =
        static_cast<unsigned>(o[0] - '0') * 10 + static_cast<unsigned>(o[1] - '0');
    const unsigned minutes =
        static_cast<unsigned>(o[3] - '0') * 10 + static_cast<unsigned>(o[4] - '0');
    if (hours > 23 || minutes > 59) {
        return false;
    }
    const std::int64_t offset = (std::int64_t{hours} * 60 + minutes) * 60;
    *t = sign == '+' ? local - offset : local + offset;
    return true;
}
