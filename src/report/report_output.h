// What morlith-report writes of the series it read: JSON for programs, CSV
// for spreadsheets, a table for a person at a terminal, and OpenMetrics for
// Prometheus' backfill. Every text is valid UTF-8 (a byte of a name that
// is not becomes U+FFFD) and ends its lines in a line feed alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "series.h"

// A series as the outputs take it: the log it came from, as given, its
// state and its figures.
struct series_report {
    const std::string *log;
    const series_state *state;
    series_summary summary;
};

// The whole JSON document: {"until": ..., "series": [...]}, one series a
// line, in the order of `series`.
void write_json(std::string *out, std::int64_t until, bool limit,
                const std::vector<series_report> &series);

// A header row, then one row a series with the JSON's scalars.
void write_csv(std::string *out, const std::vector<series_report> &series);

// One line a series, the largest growth first, then the latest rotations,
// the gaps and the series that have gone stale, in a few lines each.
void write_table(std::string *out, std::int64_t until, const std::vector<series_report> &series);

// The OpenMetrics family's HELP and TYPE lines, with which an exposition of
// every record begins.
void write_openmetrics_head(std::string *out);

// The label set {log=...,file=...} of a series in OpenMetrics.
std::string openmetrics_labels(const std::string &log, const std::string &name);

// One sample: the size at instant t.
void write_openmetrics_sample(std::string *out, const std::string &labels, std::uint64_t size,
                              std::int64_t t);

// A size in units of 1024 that a person reads at a glance: "512 B",
// "3.6 MiB", "1.2 GiB".
std::string human_size(double bytes);

// `text` as the inside of a JSON string: valid UTF-8, quotes, backslashes
// and control characters escaped.
std::string json_text(const char *text, std::size_t len);
