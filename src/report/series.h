// One series of a growth log: the records of one name in one log, read
// once, front to back, into figures that take a bounded amount of memory
// whatever the number of records: how fast the file grows (across
// rotations, as Prometheus' rate() takes a counter's resets), when it was
// rotated and how, where logging stopped for a while, and, for a chart,
// its sizes thinned to what a chart can show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "log_record.h"

// The most rotations and gaps that a series keeps for its lists: the
// latest rotations, and the longest intervals (of which the gaps are the
// ones longer than twice the median).
inline constexpr std::size_t MAX_LISTED = 256;

// The bins of a series' chart: its sizes over time, thinned.
inline constexpr std::size_t CHART_BINS = 1024;

// A record of the series held back, so that records that concurrent runs
// appended a few seconds out of order are taken in the order of time.
struct held_record {
    std::int64_t t;
    std::uint64_t size;
    std::uint64_t sequence;
    // The birth time's text, its first and last eight bytes (0 for none):
    // all that tells a new file from a truncated one.
    std::uint64_t created[2];
};

struct rotation {
    std::int64_t at;
    std::uint64_t size_before;
    std::uint64_t size_after;
    // "new file", "truncated" or "unknown".
    const char *kind;
};

struct interval {
    std::int64_t from;
    std::int64_t to;
};

// A point of a window's cumulative increase.
struct increase_point {
    std::int64_t t;
    double increase;
};

// The points a window keeps at most: a window's start is found to within
// its width over WINDOW_POINTS, and one point more stands for the one
// that falls out of it next.
inline constexpr std::size_t WINDOW_POINTS = 256;

// The points of the last `width` seconds, no two closer than `spacing`,
// from which the growth over a window that ends at the last record is
// taken: `count` of them in a ring from `head`.
struct growth_window {
    std::int64_t width;
    std::int64_t spacing;
    std::array<increase_point, WINDOW_POINTS + 2> points;
    std::size_t head;
    std::size_t count;
    // The time of the newest point.
    std::int64_t newest;
};

// The records a series holds back for order: concurrent runs append
// within seconds of each other, a few records apart at most.
inline constexpr std::size_t HELD = 8;

// One bin of a chart: the sizes of the records whose times fall in it.
struct chart_bin {
    std::uint32_t count;
    std::uint64_t min;
    std::uint64_t max;
    std::int64_t first_t;
    std::uint64_t first;
    std::int64_t last_t;
    std::uint64_t last;
};

struct series_state {
    std::size_t log;
    std::string name;
    std::uint64_t records;
    // Records held back, in order of time (`held_count` of them from
    // `held_head` in a ring), and how many were ever added.
    std::array<held_record, HELD + 1> held;
    std::size_t held_head;
    std::size_t held_count;
    std::uint64_t sequence;
    // The series whose record followed this one's last time in its log: a
    // log that one cron table writes goes round its files in order.
    std::size_t successor;
    // The record before in the log's order, for the reading of a local
    // time that the autumn change repeats.
    bool has_previous;
    std::int64_t previous_local;
    std::int64_t previous_t;
    // Taken so far, in order of time.
    bool started;
    std::int64_t first;
    std::int64_t last;
    std::uint64_t size;
    std::uint64_t created[2];
    // The increase since the first record: every rise in size, and after a
    // drop the size since it.
    double increase;
    growth_window day;
    growth_window week;
    // The intervals between records (each length and how often it came,
    // the closest merged past MAX_LISTED of them), the longest of them, the
    // latest rotations and how many there were.
    std::vector<std::pair<std::int64_t, std::uint64_t>> lengths;
    std::vector<std::pair<std::int64_t, interval>> longest;
    std::deque<rotation> rotations;
    std::uint64_t rotation_count;
    // When the size last reached the limit and has stayed at or above it.
    bool reached;
    std::int64_t reached_at;
    // The chart's bins, from `chart_origin` on, `chart_span` seconds in all.
    std::vector<chart_bin> bins;
    std::int64_t chart_origin;
    std::int64_t chart_span;
};

// What a series' figures come to once its log is read.
struct series_summary {
    std::uint64_t records;
    std::int64_t first;
    std::int64_t last;
    std::uint64_t size;
    // Bytes a day over the last day, the last week and the whole series;
    // `has_` false where the window holds fewer than two records.
    bool has_growth[3];
    double growth[3];
    std::int64_t median;
    std::vector<interval> gaps;
    bool stale;
    // When the file reaches the limit at the growth of the last week.
    bool has_reaches;
    std::int64_t reaches;
};

// A record as a series takes it, in order of time.
struct taken_record {
    std::int64_t t;
    std::uint64_t size;
};

void series_init(series_state *s, std::size_t log, std::string name, bool chart);

// Adds the record of the series at instant `t`, in the log's order; records
// are held back a little and taken in order of time, each one taken now
// appended to `*taken` where it is not nullptr. `limit` is --limit's size
// (0: none).
void series_add(series_state *s, std::int64_t t, const log_record &record, std::uint64_t limit,
                std::vector<taken_record> *taken);

// Takes every record still held back, into `*taken` likewise; the series
// is then whole.
void series_flush(series_state *s, std::uint64_t limit, std::vector<taken_record> *taken);

// The figures of a whole series, judged at `until` (stale) and against
// `limit` (0: none).
series_summary series_summarize(const series_state &s, std::int64_t until, std::uint64_t limit);
