/*
 * Tests of format_record's CSV line and format_timestamp's local form, each run under a time zone
 * set by tz_scope. A record holds the quoted name, the size, then the created, updated and
 * accessed times and the run time `now`. Each time is quoted as digits like "20260701 120000", or
 * left as an empty quoted column when it has no calendar form.
 */
#include "record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry.h"
#include "time_range.h"
#include "tz_scope.h"

namespace {

// 2026-07-01 12:00:00 UTC, in summer time in Berlin and New York.
constexpr std::int64_t JULY = 1782907200;
// 2026-01-15 08:30:00 UTC, in standard time.
constexpr std::int64_t JANUARY = 1768465800;

std::string record_text(const file_entry &entry, std::int64_t now)
{
    // format_record returns the count of bytes written, so the string is built from that length.
    char record[RECORD_BUFFER_SIZE];
    return std::string(record, format_record(entry, now, record));
}

std::string timestamp(std::int64_t t)
{
    // The buffer comes back as a terminated text, empty for a time with no calendar form.
    char buffer[TIMESTAMP_BUFFER_SIZE];
    format_timestamp(t, buffer);
    return buffer;
}

TEST(write_record, columns_in_order)
{
    const tz_scope zone("UTC");
    // JULY + 61 prints one minute and one second on, and now = JULY + 3600 prints an hour on in
    // the last column.
    EXPECT_EQ(record_text(make_entry("app.log", 1234, JANUARY, JULY, JULY + 61), JULY + 3600),
              "\"app.log\",1234,\"20260115 083000\",\"20260701 120000\","
              "\"20260701 120101\",\"20260701 130000\"\n");
}

TEST(write_record, names_and_sizes)
{
    const tz_scope zone("UTC");
    // Names are always quoted, with each inner quote doubled while commas and line feeds stay raw;
    // sizes print in full decimal up to UINT64_MAX.
    struct name_case {
        const char *name;
        std::uint64_t size;
        const char *first_columns;
    } cases[] = {
        {"empty", 0, "\"empty\",0,"},
        {"a,b", 7, "\"a,b\",7,"},
        {"say \"hi\"", 1, "\"say \"\"hi\"\"\",1,"},
        {"\"", 1, "\"\"\"\",1,"},
        {"\"\"x\"", 1, "\"\"\"\"\"x\"\"\",1,"},
        {"line\nfeed", 1, "\"line\nfeed\",1,"},
        {"2^32", 4294967296ULL, "\"2^32\",4294967296,"},
        {"max", UINT64_MAX, "\"max\",18446744073709551615,"},
    };
    const std::string rest = "\"20260701 120000\",\"20260701 120000\",\"20260701 120000\","
                             "\"20260701 120000\"\n";
    for (const name_case &c : cases) {
        EXPECT_EQ(record_text(make_entry(c.name, c.size, JULY, JULY, JULY), JULY),
                  c.first_columns + rest);
    }
}

TEST(write_record, times_without_a_calendar_form_leave_empty_columns)
{
    const tz_scope zone("UTC");
    // NO_TIME, a negative time and one past LAST_CALENDAR_TIME all give empty quoted columns, the
    // run time's included.
    EXPECT_EQ(record_text(make_entry("f", 5, NO_TIME, -3600, LAST_CALENDAR_TIME + 1), NO_TIME),
              "\"f\",5,\"\",\"\",\"\",\"\"\n");
}

TEST(format_timestamp, local_time_with_the_offset_of_its_own_date)
{
    struct zone_case {
        const char *zone;
        std::int64_t t;
        const char *expected;
    } cases[] = {
        {"UTC", 0, "19700101 000000"},
        {"Europe/Berlin", JULY, "20260701 140000"},
        {"Europe/Berlin", JANUARY, "20260115 093000"},
        {"America/New_York", JULY, "20260701 080000"},
        {"America/New_York", JANUARY, "20260115 033000"},
        {"Asia/Kolkata", JANUARY, "20260115 140000"},
        {"Australia/Adelaide", JANUARY, "20260115 190000"},
        {"Australia/Adelaide", JULY, "20260701 213000"},
        // 2026-10-25 00:30 and 01:30 UTC are both 02:30 in Berlin, once in
        // summer time and once after the clocks went back.
        {"Europe/Berlin", 1792888200, "20261025 023000"},
        {"Europe/Berlin", 1792891800, "20261025 023000"},
        {"UTC", LAST_CALENDAR_TIME, "30010101 075959"},
        {"America/Los_Angeles", LAST_CALENDAR_TIME, "30001231 235959"},
        {"UTC", LAST_CALENDAR_TIME + 1, ""},
        {"UTC", -1, ""},
        {"UTC", INT64_MIN, ""},
    };
    for (const zone_case &c : cases) {
        // The zone is set per case, so each time uses the offset in force at that instant; the two
        // Berlin cases an hour apart print the same local time.
        const tz_scope zone(c.zone);
        EXPECT_EQ(timestamp(c.t), c.expected) << c.zone << " " << c.t;
    }
}

} // namespace
