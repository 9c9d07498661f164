// The Prometheus text exposition (format 0.0.4) of what the walks found for
// the operands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "label.h"
#include "walk.h"

// One entry that an operand named or matched: one series of each per-file
// family (but for a directory's size), and for a directory its totals.
struct file_report {
    std::string path;
    bool directory;
    std::uint64_t size;
    std::int64_t created;
    std::int64_t updated;
    std::int64_t accessed;
    // For a directory, the files beneath it.
    walk_totals totals;
};

// What the walk found for one operand.
struct operand_report {
    // The operand as given.
    std::string operand;
    // True when it could not be looked up whole: it has no series then but
    // its error.
    bool failed;
    // The entries that it named or matched, whether they have series of
    // their own or not.
    std::uint64_t matched;
    // The files that it covers.
    walk_totals totals;
    // The entries that have series of their own, in the order in which
    // their series are written.
    std::vector<file_report> matches;
};

// The number of series that the exposition gives the entry `file`.
std::size_t file_series(const file_report &file);

// Appends the exposition of `reports` to `out`: a HELP and a TYPE line for
// every family, then the family's samples together. An operand whose label
// value an earlier one has already is left out, and so is a match whose
// label value an earlier match of the same operand has, so that no two
// samples of a family share their labels; a time without a calendar form
// (NO_TIME) has no sample.
void write_exposition(std::string *out, const operand_report *reports, std::size_t count);
