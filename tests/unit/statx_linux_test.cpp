/*
 * Tests that entry_from_statx copies the size and the birth, modify and access times of a statx
 * result into a file_entry. Any time whose bit is missing from stx_mask becomes NO_TIME.
 * format_record then prints such a time as an empty column.
 */
#include "statx_linux.h"

#include <gtest/gtest.h>

#include "record.h"
#include "tz_scope.h"

namespace {

// 2026-07-01 12:00:00 UTC and 2026-01-15 08:30:00 UTC.
constexpr std::int64_t JULY = 1782907200;
constexpr std::int64_t JANUARY = 1768465800;

// What statx gives for a file, less the times that `missing` leaves out of
// its mask, as a file system that does not keep them gives it.
struct statx attributes_without(unsigned missing)
{
    struct statx st {};
    // The nanosecond fields stay zero, which the birth-time test below relies on.
    st.stx_mask = STATX_WANTED & ~missing;
    st.stx_size = 42;
    st.stx_btime.tv_sec = JANUARY;
    st.stx_mtime.tv_sec = JULY;
    st.stx_atime.tv_sec = JULY + 60;
    return st;
}

TEST(entry_from_statx, a_time_the_file_system_does_not_give_is_none)
{
    const tz_scope zone("UTC");
    struct row {
        unsigned missing;
        std::int64_t created, updated, accessed;
        const char *time_columns;
    } rows[] = {
        {0, JANUARY, JULY, JULY + 60,
         "\"20260115 083000\",\"20260701 120000\",\"20260701 120100\","},
        {STATX_ATIME, JANUARY, JULY, NO_TIME, "\"20260115 083000\",\"20260701 120000\",\"\","},
        {STATX_BTIME, NO_TIME, JULY, JULY + 60, "\"\",\"20260701 120000\",\"20260701 120100\","},
        {STATX_MTIME | STATX_ATIME | STATX_BTIME, NO_TIME, NO_TIME, NO_TIME, "\"\",\"\",\"\","},
    };
    for (const row &r : rows) {
        file_entry entry{};
        // The entry is zeroed, so one character makes the name "f", terminated.
        entry.filename[0] = 'f';
        entry_from_statx(attributes_without(r.missing), &entry);
        EXPECT_EQ(entry.size, 42U);
        EXPECT_EQ(entry.created, r.created) << "mask without " << r.missing;
        EXPECT_EQ(entry.updated, r.updated) << "mask without " << r.missing;
        EXPECT_EQ(entry.accessed, r.accessed) << "mask without " << r.missing;
        char record[RECORD_BUFFER_SIZE];
        const std::string text(record, format_record(entry, JULY, record));
        EXPECT_EQ(text, std::string("\"f\",42,") + r.time_columns + "\"20260701 120000\"\n");
    }
}

TEST(entry_from_statx, a_birth_time_of_zero_is_none)
{
    // A birth time of zero seconds and zero nanoseconds counts as none. With tv_nsec of 1, second
    // 0 is kept as a real time.
    struct statx st = attributes_without(0);
    st.stx_btime.tv_sec = 0;
    file_entry entry{};
    entry_from_statx(st, &entry);
    EXPECT_EQ(entry.created, NO_TIME);
    st.stx_btime.tv_nsec = 1;
    // The same entry is reused; the second call overwrites created.
    entry_from_statx(st, &entry);
    EXPECT_EQ(entry.created, 0);
}

} // namespace
