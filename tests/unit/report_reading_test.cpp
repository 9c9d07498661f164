// How morlith-report reads a growth log: which lines are records, what it
// takes of them, and which instants a local time stands for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "log_record.h"
#include "tz_scope.h"
#include "zone.h"

namespace {

// The four time columns of a record: created, updated, accessed, and then the run time.
constexpr const char *TIMES =
    R"("20261201 000000","20261201 093000","20261201 093000","20261201 093000")";

// at_end tells parse_record that the bytes given are all there are, so the last record may lack
// its line feed. A used of 0 means the row's byte count is not checked.
struct line_row {
    const char *name;
    std::string text;
    bool at_end;
    parse_outcome outcome;
    // For a record: its name and size; for anything: the bytes used.
    const char *record_name;
    std::uint64_t size;
    std::size_t used;
};

TEST(parse_record, lines_and_records)
{
    const std::string rec = std::string("\"app.log\",1234,") + TIMES;
    // RECORD takes the line with its LF or CR LF; MORE_NEEDED means the bytes may go on. Sizes
    // refuse leading zeros and values past UINT64_MAX. The run-time column must be filled, and
    // every date must exist on the calendar. Junk uses 8 bytes, "garbage" and its line feed. A
    // torn last line at the end and an over-long line lacking a line feed are refused whole.
    const line_row rows[] = {
        {"a record", rec + "\n", false, RECORD, "app.log", 1234, rec.size() + 1},
        {"CR LF", rec + "\r\nnext", false, RECORD, "app.log", 1234, rec.size() + 2},
        {"the last record without its line feed", rec, true, RECORD, "app.log", 1234, rec.size()},
        {"a record that may go on", rec, false, MORE_NEEDED, "", 0, 0},
        {"doubled quotes, a comma and a line feed in the name",
         std::string("\"say \"\"hi\"\",\nthere\",0,") + TIMES + "\n", false, RECORD,
         "say \"hi\",\nthere", 0, 0},
        {"the largest size", std::string("\"a\",18446744073709551615,") + TIMES + "\n", false,
         RECORD, "a", UINT64_MAX, 0},
        {"a size past 2^64", std::string("\"a\",18446744073709551616,") + TIMES + "\nx", false,
         NOT_A_RECORD, "", 0, 0},
        {"a size with a leading zero", std::string("\"a\",012,") + TIMES + "\nx", false,
         NOT_A_RECORD, "", 0, 0},
        {"one digit", std::string("\"a\",7,") + TIMES + "\n", false, RECORD, "a", 7, 0},
        {"eight digits", std::string("\"a\",12345678,") + TIMES + "\n", false, RECORD, "a",
         12345678, 0},
        {"nine digits", std::string("\"a\",123456789,") + TIMES + "\n", false, RECORD, "a",
         123456789, 0},
        {"sixteen digits", std::string("\"a\",1234567890123456,") + TIMES + "\n", false, RECORD,
         "a", 1234567890123456, 0},
        {"seventeen digits", std::string("\"a\",98765432109876543,") + TIMES + "\n", false, RECORD,
         "a", 98765432109876543, 0},
        {"twenty-one digits", std::string("\"a\",100000000000000000000,") + TIMES + "\nx", false,
         NOT_A_RECORD, "", 0, 0},
        {"a size that ends where the bytes do", "\"a\",1234567890", false, MORE_NEEDED, "", 0, 0},
        {"a letter in a time of a full record",
         R"("a",5,"20261201 000000","20261201 09x000","20261201 093000","20261201 093000")"
         "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"a semicolon between the times of a full record",
         R"("a",5,"20261201 000000";"20261201 093000","20261201 093000","20261201 093000")"
         "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"a fifth column after four full times",
         R"("a",5,"20261201 000000","20261201 093000","20261201 093000","20261201 093000",)"
         "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"empty time columns",
         R"("a",5,"","","","20261201 093000")"
         "\n",
         false, RECORD, "a", 5, 0},
        {"no time of the run",
         R"("a",5,"","","","")"
         "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"an empty name", std::string("\"\",5,") + TIMES + "\nx", false, NOT_A_RECORD, "", 0, 0},
        {"a month 13",
         R"("a",5,"","","","20261301 093000")"
         "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"February 29th of a year that has none",
         R"("a",5,"","","","20260229 093000")"
         "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"February 29th of a leap year",
         R"("a",5,"","","","20280229 093000")"
         "\n",
         false, RECORD, "a", 5, 0},
        {"five columns",
         R"("a",5,"","","")"
         "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"junk", "garbage\nnext", false, NOT_A_RECORD, "", 0, 8},
        {"a torn last line", "\"app.log\",12", true, NOT_A_RECORD, "", 0, 12},
        {"a quote not doubled inside the name", std::string("\"a\"b\",5,") + TIMES + "\nx", false,
         NOT_A_RECORD, "", 0, 0},
        {"a fragment glued to a record", std::string("\"app.lo\"app.log\",1,") + TIMES + "\nx",
         false, NOT_A_RECORD, "", 0, 0},
        {"a line longer than a record may be, without a line feed",
         std::string(MAX_RECORD_BYTES + 10, 'x'), false, NOT_A_RECORD, "", 0,
         MAX_RECORD_BYTES + 10},
    };
    for (const line_row &row : rows) {
        SCOPED_TRACE(row.name);
        // Memory, scratch and counters start fresh for each row, so no remembered column carries
        // over from another row.
        log_record record{};
        std::string scratch;
        stamp_memory memory{};
        std::size_t used = 0;
        std::size_t lines = 0;
        const parse_outcome got = parse_record(row.text.data(), row.text.size(), row.at_end,
                                               &memory, &record, &scratch, &used, &lines);
        ASSERT_EQ(got, row.outcome);
        if (got == RECORD) {
            // The name is read by pointer and length; a doubled quote inside it comes back as one
            // quote.
            EXPECT_EQ(std::string(record.name, record.name_len), row.record_name);
            EXPECT_EQ(record.size, row.size);
        }
        if (row.used != 0) {
            EXPECT_EQ(used, row.used);
        }
    }
}

// The columns a log repeats are remembered from one record to the next; a
// column that differs must be read afresh, and a bad one refused though
// the columns around it were seen before.
TEST(parse_record, remembered_columns)
{
    // A birth column of NUL bytes, as many as a timestamp has characters; sizeof - 1 drops only
    // the terminator, so the view keeps every NUL.
    static constexpr char NUL_BIRTH[] = "\"c\",10,\"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\","
                                        R"("20261201 093000","20261201 093000","20261201 093001")"
                                        "\n";
    const struct {
        std::string_view text;
        parse_outcome outcome;
        // currenttime is the run-time column as local seconds: 1796117400 for 093000, one more for
        // 093001.
        std::int64_t currenttime;
        const char *created;
    } rows[] = {
        {R"("a",1,"20261201 000000","20261201 093000","20261201 093000","20261201 093000")"
         "\n",
         RECORD, 1796117400, "20261201 000000"},
        {R"("b",2,"20261130 000000","20261201 093000","20261201 093000","20261201 093000")"
         "\n",
         RECORD, 1796117400, "20261130 000000"},
        {R"("a",3,"20261201 000000","20261201 093000","20261201 093000","20261201 093001")"
         "\n",
         RECORD, 1796117401, "20261201 000000"},
        {R"("a",4,"","20261201 093000","20261201 093000","20261201 093001")"
         "\n",
         RECORD, 1796117401, ""},
        {R"("a",5,"20261201 000000","20261201 093000","20261201 093000","20261301 093001")"
         "\n",
         NOT_A_RECORD, 0, ""},
        {R"("a",6,"20261201 000000","20261201 093000","20261201 093000","20261201 093001")"
         "\n",
         RECORD, 1796117401, "20261201 000000"},
        // Birth times taking turns are remembered besides, and a bad one is
        // refused every time it comes, a row of NUL bytes among them.
        {R"("c",7,"20261131 000000","20261201 093000","20261201 093000","20261201 093001")"
         "\n",
         NOT_A_RECORD, 0, ""},
        {R"("b",8,"20261130 000000","20261201 093000","20261201 093000","20261201 093001")"
         "\n",
         RECORD, 1796117401, "20261130 000000"},
        {R"("c",9,"20261131 000000","20261201 093000","20261201 093000","20261201 093001")"
         "\n",
         NOT_A_RECORD, 0, ""},
        {std::string_view(NUL_BIRTH, sizeof NUL_BIRTH - 1), NOT_A_RECORD, 0, ""},
        {R"("a",11,"20261201 000000","20261201 093000","20261201 093000","20261201 093001")"
         "\n",
         RECORD, 1796117401, "20261201 000000"},
    };
    // memory and scratch are shared across rows, so each row is read against columns remembered
    // from those before. The row with month 13 in its run time is refused though its other columns
    // were seen; the next row, with a run time seen before, is taken again.
    stamp_memory memory{};
    std::string scratch;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        log_record record{};
        std::size_t used = 0;
        std::size_t lines = 0;
        const std::size_t len = row.text.size();
        ASSERT_EQ(
            parse_record(row.text.data(), len, false, &memory, &record, &scratch, &used, &lines),
            row.outcome);
        // Each row is one full line, so every byte of it is used and exactly one line is counted,
        // refused rows included.
        EXPECT_EQ(used, len);
        EXPECT_EQ(lines, 1U);
        if (row.outcome == RECORD) {
            EXPECT_EQ(record.currenttime, row.currenttime);
            EXPECT_EQ(std::string(record.created, record.created_len), row.created);
        }
    }
}

// A record's time of the run as local seconds: its fields counted as UTC.
TEST(parse_timestamp, counts_the_fields_as_utc)
{
    std::int64_t local = 0;
    // Times before 1970, an hour of 24 and a letter where a digit belongs are all refused.
    ASSERT_TRUE(parse_timestamp("20261201 093000", &local));
    EXPECT_EQ(local, 1796117400);
    ASSERT_TRUE(parse_timestamp("19700101 000001", &local));
    EXPECT_EQ(local, 1);
    EXPECT_FALSE(parse_timestamp("19691231 235959", &local));
    EXPECT_FALSE(parse_timestamp("20261201 240000", &local));
    EXPECT_FALSE(parse_timestamp("2026120l 093000", &local));
}

// The instants of local times in Berlin, across both changes of 2026: the
// clocks went forward on 29 March at 02:00 and back on 25 October at 03:00.
TEST(instants_of, berlin_across_both_changes)
{
    const tz_scope zone("Europe/Berlin");
    struct row {
        const char *local;
        int count;
        const char *first;
        const char *second;
    } rows[] = {
        {"20260701 120000", 1, "2026-07-01T12:00:00+02:00", ""},
        {"20261025 013000", 1, "2026-10-25T01:30:00+02:00", ""},
        {"20261025 023000", 2, "2026-10-25T02:30:00+02:00", "2026-10-25T02:30:00+01:00"},
        {"20261025 030000", 1, "2026-10-25T03:00:00+01:00", ""},
        {"20260329 015959", 1, "2026-03-29T01:59:59+01:00", ""},
        {"20260329 023000", 0, "2026-03-29T03:30:00+02:00", ""},
        {"20260329 030000", 1, "2026-03-29T03:00:00+02:00", ""},
    };
    // zone_day_init prepares the cache before its first use; one cache then serves rows on
    // different days.
    zone_day cache;
    zone_day_init(&cache);
    for (const row &r : rows) {
        SCOPED_TRACE(r.local);
        std::int64_t local = 0;
        ASSERT_TRUE(parse_timestamp(r.local, &local));
        std::int64_t out[2];
        std::int64_t gap = 0;
        // For a local time in the forward gap the count is 0 and `gap` is set instead. It prints
        // as 03:30+02:00 for the 02:30 that was skipped. In the repeated hour both instants come
        // back, the +02:00 one first.
        const int count = instants_of(&cache, local, out, &gap);
        ASSERT_EQ(count, r.count);
        char iso[ISO_BUFFER_SIZE];
        // With no instant, the gap value is what gets formatted.
        format_iso(count == 0 ? gap : out[0], iso);
        EXPECT_STREQ(iso, r.first);
        if (count == 2) {
            format_iso(out[1], iso);
            EXPECT_STREQ(iso, r.second);
        }
    }
}

TEST(parse_iso, forms_of_a_time)
{
    // A Z or an offset is taken as given; a time without one is Berlin local, +01:00 in December;
    // seconds may be left out. A date alone is local midnight: 1796117400 - 37800 = 1796079600,
    // ten and a half hours before 10:30. A one-digit offset hour is refused.
    const tz_scope zone("Europe/Berlin");
    struct row {
        const char *text;
        bool ok;
        std::int64_t t;
    } rows[] = {
        {"2026-12-01T09:30:00Z", true, 1796117400},
        {"2026-12-01T10:30:00+01:00", true, 1796117400},
        {"2026-12-01T04:30:00-05:00", true, 1796117400},
        {"2026-12-01T10:30:00", true, 1796117400},
        {"2026-12-01T10:30", true, 1796117400},
        {"2026-12-01", true, 1796079600},
        {"2026-12-01T10:30:00+1:00", false, 0},
        {"2026-13-01", false, 0},
        {"yesterday", false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        std::int64_t t = 0;
        ASSERT_EQ(parse_iso(r.text, &t), r.ok);
        if (r.ok) {
            EXPECT_EQ(t, r.t);
        }
    }
}

} // namespace
