// The records of a growth log as morlith writes them, read back: a quoted
// name (its quotes doubled, commas and line feeds as they are), the size,
// and four quoted times "YYYYMMDD HHMMSS" or empty, each line ended by a
// line feed or by a carriage return and a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The length of a time column's text, "YYYYMMDD HHMMSS".
inline constexpr std::size_t TIMESTAMP_LEN = 15;

// The longest record that is read as one: a name as long as any file
// system allows, in UTF-8 with every quote doubled, and the rest. Anything
// longer is no record, and costs no more memory than this.
inline constexpr std::size_t MAX_RECORD_BYTES = 4096;

// A record read back.
struct log_record {
    // The name as recorded, its doubled quotes made single.
    const char *name;
    std::size_t name_len;
    std::uint64_t size;
    // The text of the created column (empty where it is), as it stands.
    const char *created;
    std::size_t created_len;
    // The time of the run as local seconds: its calendar fields counted as
    // if they were UTC, so that 19700101 000001 is 1.
    std::int64_t currenttime;
    // Its text, TIMESTAMP_LEN bytes.
    const char *currenttime_text;
};

// The birth times read already that are remembered, in slots chosen by
// their text.
inline constexpr std::size_t BIRTH_SLOTS = 64;

// The time columns of the record read last, remembered: a log repeats them
// (the birth time of every record of a file, the time of the run of every
// record one cron table's runs made at once), and a text seen last needs
// no second look. The records of several files take turns, each with a
// birth time of its own, so that the record before mostly has another:
// the birth times are remembered besides in slots, each its text and a
// last byte that is 1 once it holds one.
struct stamp_memory {
    char text[4][TIMESTAMP_LEN];
    bool known[4];
    std::int64_t currenttime;
    char births[BIRTH_SLOTS][TIMESTAMP_LEN + 1];
};

enum parse_outcome {
    // A record.
    RECORD,
    // A line that is no record.
    NOT_A_RECORD,
    // The bytes end before the record (or line) does.
    MORE_NEEDED,
};

// Reads the record at the start of `text` (`len` bytes, `at_end` when no
// more follow) into `*record`, a name with doubled quotes made single in
// `*scratch`, and says in `*used` how many bytes it took. For a line that
// is no record, `*used` reaches past its line feed, or over all `len`
// bytes where MAX_RECORD_BYTES pass without one. `*lines` counts the line
// feeds in the bytes used.
// `*memory` carries the columns from one call to the next; it starts
// zeroed.
parse_outcome parse_record(const char *text, std::size_t len, bool at_end, stamp_memory *memory,
                           log_record *record, std::string *scratch, std::size_t *used,
                           std::size_t *lines);

// Reads a time column's text (TIMESTAMP_LEN bytes) into local seconds;
// false for text that is no calendar time of the years 1970 to 9999.
bool parse_timestamp(const char *text, std::int64_t *local);

// The days from 1970-01-01 to the date y-m-d of the proleptic Gregorian
// calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
