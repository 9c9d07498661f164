// The attribute record: one comma-delimited line per run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lookup.h"
#include "output.h"

// Room for one rendered timestamp and its terminator.
inline constexpr std::size_t TIMESTAMP_BUFFER_SIZE = 32;

// Room for the longest record.
inline constexpr std::size_t RECORD_BUFFER_SIZE = 2048;

// Renders `t` as local time in the form "YYYYMMDD HHMMSS" into `buffer`, or
// as an empty text when `t` has no calendar form.
void format_timestamp(std::int64_t t, char (&buffer)[TIMESTAMP_BUFFER_SIZE]);

// Renders the whole record for `entry`, with `now` as the time of the run,
// into `record` and returns its length: the quoted name, the size, the
// three quoted file times, the quoted time of the run and a line feed.
std::size_t format_record(const file_entry &entry, std::int64_t now,
                          char (&record)[RECORD_BUFFER_SIZE]);

// Writes the whole record for `entry` to standard output, reading the clock
// once the lookup is done, and tells what became of it.
write_outcome write_record(const file_entry &entry);
