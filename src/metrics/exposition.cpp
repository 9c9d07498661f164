/*
 * Turns the operands' reports into metrics in the Prometheus text form, appended to a string.
 * write_exposition first keeps each operand once by its label value and, within it, each match
 * once by its path's label value. It then writes the families in their enum order: each with its
 * HELP and TYPE lines, then the samples of every kept operand. file_value and operand_value give a
 * sample's value or decide it has none. file_series counts a match's samples through the same
 * file_value, so its count agrees with the per-match samples that write_exposition writes for that
 * match.
 */
#include "exposition.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "label.h"
#include "lookup.h"

namespace {

// The families, in the order they are written: first those of each matched
// entry, labelled with operand and file (those of a matched directory's
// totals among them), then those of each operand.
enum family {
    SIZE,
    CREATED,
    UPDATED,
    ACCESSED,
    DIRECTORY_FILES,
    DIRECTORY_BYTES,
    DIRECTORY_ALLOCATED,
    DIRECTORY_OLDEST,
    DIRECTORY_NEWEST,
    OPERAND_FILES,
    OPERAND_BYTES,
    OPERAND_ALLOCATED,
    OPERAND_OLDEST,
    OPERAND_NEWEST,
    OPERAND_MATCHES,
    // Written for every kept operand, failed or not, so it comes last and is handled apart from
    // operand_value.
    LOOKUP_ERROR,
    // Also the length of FAMILIES; the loops over families stop here.
    FAMILY_COUNT,
};

// The first family of an operand's own.
constexpr int FIRST_OPERAND_FAMILY = OPERAND_FILES;

struct family_text {
    const char *name;
    const char *help;
};

// Indexed by family: the entries must stay in the enum's order, or a family would be written under
// another's name and help.
constexpr family_text FAMILIES[FAMILY_COUNT] = {
    {"morlith_file_size_bytes",
     "Size in bytes of an entry that the operand names or matches; none for a directory."},
    {"morlith_file_created_time_seconds",
     "Birth time of an entry that the operand names or matches, in seconds since 1970-01-01 "
     "UTC; no sample where the file system records none."},
    {"morlith_file_updated_time_seconds",
     "Last-write time of an entry that the operand names or matches, in seconds since "
     "1970-01-01 UTC."},
    {"morlith_file_accessed_time_seconds",
     "Last-access time of an entry that the operand names or matches, in seconds since "
     "1970-01-01 UTC."},
    {"morlith_directory_files",
     "Files beneath a directory that the operand names or matches, counted as for the "
     "operand's totals."},
    {"morlith_directory_size_bytes",
     "Total size in bytes of the files beneath a directory that the operand names or matches."},
    {"morlith_directory_allocated_bytes",
     "Bytes on the disk that the files beneath a directory that the operand names or matches "
     "take, as du counts them; none on Windows."},
    {"morlith_directory_oldest_file_time_seconds",
     "Last-write time of the oldest file beneath a directory that the operand names or "
     "matches, in seconds since 1970-01-01 UTC; no sample when it holds none."},
    {"morlith_directory_newest_file_time_seconds",
     "Last-write time of the newest file beneath a directory that the operand names or "
     "matches, in seconds since 1970-01-01 UTC; no sample when it holds none."},
    {"morlith_operand_files",
     "Files that the operand covers: its matches that are not directories and every file "
     "beneath a matched directory; 0 when nothing matched."},
    {"morlith_operand_size_bytes", "Total size in bytes of the files that the operand covers."},
    {"morlith_operand_allocated_bytes",
     "Bytes on the disk that the files the operand covers take, as du counts them: blocks "
     "allocated, a file with several hard links once; none on Windows."},
    {"morlith_operand_oldest_file_time_seconds",
     "Last-write time of the oldest file that the operand covers, in seconds since 1970-01-01 "
     "UTC; no sample when it covers none."},
    {"morlith_operand_newest_file_time_seconds",
     "Last-write time of the newest file that the operand covers, in seconds since 1970-01-01 "
     "UTC; no sample when it covers none."},
    {"morlith_operand_matches",
     "Entries that the operand names or matches, those without series of their own (past "
     "--max-files or --max-series) among them."},
    {"morlith_operand_lookup_error",
     "1 when the operand could not be looked up whole (a directory that cannot be listed or "
     "searched, an I/O error), else 0; the operand has no other series then."},
};

// A count in bytes or files, or a time that has a sample only where it
// has a calendar form.
bool count_value(std::uint64_t n, std::string *value)
{
    *value = std::to_string(n);
    // A count always has a sample, 0 included.
    return true;
}

bool time_value(std::int64_t t, std::string *value)
{
    *value = std::to_string(t);
    // The text is set even for NO_TIME, but false tells the caller to write no sample.
    return t != NO_TIME;
}

// The value of a matched entry's sample in the family `f`, or false when
// it has none there.
bool file_value(family f, const file_report &file, std::string *value)
{
    // A match that is not a directory has samples only from SIZE to ACCESSED; the families from
    // DIRECTORY_FILES on hold a directory's totals.
    if (f >= DIRECTORY_FILES && !file.directory) {
        return false;
    }
    switch (f) {
    case SIZE:
        // A directory has no size sample, only its times and its totals.
        return !file.directory && count_value(file.size, value);
    case CREATED:
        return time_value(file.created, value);
    case UPDATED:
        return time_value(file.updated, value);
    case ACCESSED:
        return time_value(file.accessed, value);
    case DIRECTORY_FILES:
        return count_value(file.totals.files, value);
    case DIRECTORY_BYTES:
        return count_value(file.totals.bytes, value);
    case DIRECTORY_ALLOCATED:
        // Where blocks are not counted, the allocated figure is only the sizes' sum and no disk
        // usage, so no sample is written.
        return WALK_COUNTS_BLOCKS && count_value(file.totals.allocated, value);
    case DIRECTORY_OLDEST:
        return time_value(file.totals.oldest, value);
    // Only DIRECTORY_NEWEST reaches here, since callers pass families below FIRST_OPERAND_FAMILY.
    default:
        return time_value(file.totals.newest, value);
    }
}

// The value of an operand's own sample in the family `f`, or false when it
// has none there.
bool operand_value(family f, const operand_report &report, std::string *value)
{
    switch (f) {
    case OPERAND_FILES:
        return count_value(report.totals.files, value);
    case OPERAND_BYTES:
        return count_value(report.totals.bytes, value);
    case OPERAND_ALLOCATED:
        return WALK_COUNTS_BLOCKS && count_value(report.totals.allocated, value);
    case OPERAND_OLDEST:
        return time_value(report.totals.oldest, value);
    case OPERAND_NEWEST:
        return time_value(report.totals.newest, value);
    default:
        // OPERAND_MATCHES; LOOKUP_ERROR never comes here, as write_exposition writes it itself.
        return count_value(report.matched, value);
    }
}

// An operand's label value and those of the matches it keeps.
struct labelled {
    // Points into the caller's reports array, which outlasts every entry because entries live only
    // within write_exposition.
    const operand_report *report;
    std::string operand;
    // Each kept match with its path's label value, computed once and reused for every family.
    std::vector<std::pair<const file_report *, std::string>> files;
};

// Appends one sample of the family `name` to `out`: its labels (the
// operand's, and a match's where `file` is not nullptr) and its value.
void append_sample(std::string *out, const char *name, const std::string &operand,
                   const std::string *file, const std::string &value)
{
    *out += name;
    *out += "{operand=\"";
    *out += operand;
    // Without a file the sample carries the operand label alone, as an operand's own families do.
    if (file != nullptr) {
        *out += "\",file=\"";
        *out += *file;
    }
    *out += "\"} ";
    *out += value;
    *out += '\n';
}

} // namespace

void write_exposition(std::string *out, const operand_report *reports, std::size_t count)
{
    std::vector<labelled> kept;
    // Label values already kept: a second operand with the same label value would repeat every
    // series, so only the first in report order is written.
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const operand_report &report = reports[i];
        std::string operand = label_value(report.operand.data(), report.operand.size());
        if (!seen.insert(operand).second) {
            continue;
        }
        labelled entry{&report, std::move(operand), {}};
        // Matches of one operand whose paths give the same label value are kept once, the first in
        // report order.
        std::unordered_set<std::string> files;
        for (const file_report &file : report.matches) {
            std::string value = label_value(file.path.data(), file.path.size());
            if (files.insert(value).second) {
                entry.files.emplace_back(&file, std::move(value));
            }
        }
        kept.push_back(std::move(entry));
    }

    // Reused for every sample, so its buffer is not allocated again each time.
    std::string value;
    // Family by family rather than operand by operand, so that all of a family's samples follow
    // its single HELP and TYPE header, as the text form needs; the header is written even when no
    // operand has a sample in that family.
    for (int f = SIZE; f < FAMILY_COUNT; ++f) {
        const family_text &text = FAMILIES[f];
        *out += "# HELP ";
        *out += text.name;
        *out += ' ';
        *out += text.help;
        *out += "\n# TYPE ";
        *out += text.name;
        *out += " gauge\n";
        for (const labelled &operand : kept) {
            const operand_report &report = *operand.report;
            if (f == LOOKUP_ERROR) {
                append_sample(out, text.name, operand.operand, nullptr, report.failed ? "1" : "0");
            } else if (report.failed) {
                continue;
            } else if (f >= FIRST_OPERAND_FAMILY) {
                if (operand_value(static_cast<family>(f), report, &value)) {
                    append_sample(out, text.name, operand.operand, nullptr, value);
                }
            } else {
                for (const auto &[file, label] : operand.files) {
                    if (file_value(static_cast<family>(f), *file, &value)) {
                        append_sample(out, text.name, operand.operand, &label, value);
                    }
                }
            }
        }
    }
}

// The samples a match has in the per-entry families: a plain file at most 4 (size and three
// times), a directory at most 8 (three times and five totals), fewer where a time is NO_TIME or
// blocks are not counted.
std::size_t file_series(const file_report &file)
{
    std::size_t n = 0;
    std::string value;
    for (int f = SIZE; f < FIRST_OPERAND_FAMILY; ++f) {
        n += file_value(static_cast<family>(f), file, &value) ? 1 : 0;
    }
    return n;
}
