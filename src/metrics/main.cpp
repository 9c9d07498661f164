// morlith-metrics: the size and times of what each operand names or
// matches, and the totals of the files it covers, as Prometheus metrics.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "exposition.h"
#include "lookup.h"
#include "message.h"
#include "options.h"
#include "program.h"
#include "system.h"
#include "walk.h"

namespace {

constexpr const char *PROGRAM = "morlith-metrics";

constexpr const char *USAGE =
    "Usage: morlith-metrics [--output FILE] [--max-files N] [--max-series N]\n"
    "                       [--keep size|path] [--exclude PATTERN]... [--max-depth N]\n"
    "                       [--jobs N] [--operands-from FILE] [--] [OPERAND...]\n";

// How many entries of one operand get series of their own unless
// --max-files says otherwise.
constexpr std::size_t DEFAULT_MAX_FILES = 1000;

// How many series labelled with a file the whole run writes unless
// --max-series says otherwise: a textfile that node_exporter reads within
// a scrape's time, whatever the operands match.
constexpr std::size_t DEFAULT_MAX_SERIES = 10000;

// The threads that list a tree's directories unless --jobs says otherwise.
constexpr std::size_t DEFAULT_JOBS = 8;

// Which entries keep their series when there are more than the limits
// allow: the largest first (a directory by its files' total), ties in path
// order, or the first in path order.
enum keep_order {
    KEEP_SIZE,
    KEEP_PATH,
};

// The limits of the run and what its walks leave out.
struct run_limits {
    std::size_t max_files;
    std::size_t max_series;
    keep_order keep;
    walk_options walk;
};

// The most that an operand list may hold: a list that the configuration
// management wrote holds a few hundred lines, and /dev/zero or a runaway
// generator must not take the run's memory.
constexpr std::size_t MAX_LIST_BYTES = std::size_t{64} * 1024 * 1024;
constexpr std::size_t MAX_LIST_OPERANDS = 1000000;

// A name as a message shows it.
std::string shown(const std::string &name)
{
    return message_string(name.data(), name.size());
}

std::string shown(const char *name)
{
    return message_string(name, std::strlen(name));
}

void write_help(std::FILE *out)
{
    std::fprintf(out,
                 "%s       morlith-metrics --help | --version\n"
                 "\n"
                 "Writes, in the Prometheus text format for the textfile collector of\n"
                 "node_exporter or windows_exporter, the size and the creation, last-write and\n"
                 "last-access times of every entry that each OPERAND names or matches, and the\n"
                 "number, total size, disk usage and oldest and newest last-write times of the\n"
                 "files it covers. An OPERAND is a path whose components may hold * and ?; a\n"
                 "component ** matches zero or more directories. A matched directory counts\n"
                 "every file beneath it, as du does, and has those totals of its own.\n"
                 "\n"
                 "  --output FILE         write FILE through a new file in its directory, renamed\n"
                 "                        over FILE once whole (default: standard output)\n"
                 "  --max-files N         series for at most N entries an operand (default 1000;\n"
                 "                        0: the totals alone)\n"
                 "  --max-series N        at most N series labelled with a file in the whole run\n"
                 "                        (default 10000); an entry has all of its series or none\n"
                 "  --keep size|path      which entries keep their series past those limits: the\n"
                 "                        largest first, a directory by its files' total, ties in\n"
                 "                        path order (size, the default), or the first in path\n"
                 "                        order, operand by operand (path)\n"
                 "  --exclude PATTERN     leave out every entry whose name matches PATTERN, found\n"
                 "                        beneath an operand's fixed part: not matched, not\n"
                 "                        counted, a directory not entered (may be repeated)\n"
                 "  --max-depth N         read no deeper than N levels below an operand's fixed\n"
                 "                        part (the entry a plain operand names, or the directory\n"
                 "                        before its first wildcard), as find -maxdepth does\n"
                 "  --jobs N              list a tree's directories on N threads, 1 to 32\n"
                 "                        (default 8; 1: on one)\n"
                 "  --operands-from FILE  read operands from FILE too, one a line (- for standard\n"
                 "                        input; blank lines and lines beginning with # skipped)\n"
                 "  --                    end of options: an operand may begin with '-'\n"
                 "  --help                show this text\n"
                 "  --version             show the version\n"
                 "\n"
                 "Metrics (gauges): morlith_file_size_bytes, morlith_file_created_time_seconds,\n"
                 "morlith_file_updated_time_seconds and morlith_file_accessed_time_seconds, each\n"
                 "{operand,file}; for a matched directory morlith_directory_files,\n"
                 "morlith_directory_size_bytes, morlith_directory_allocated_bytes,\n"
                 "morlith_directory_oldest_file_time_seconds and\n"
                 "morlith_directory_newest_file_time_seconds, each {operand,file};\n"
                 "morlith_operand_files, morlith_operand_size_bytes,\n"
                 "morlith_operand_allocated_bytes, morlith_operand_oldest_file_time_seconds,\n"
                 "morlith_operand_newest_file_time_seconds, morlith_operand_matches and\n"
                 "morlith_operand_lookup_error, each {operand}. Times in seconds since\n"
                 "1970-01-01 UTC.\n"
                 "\n"
                 "Exit status: 0 written, also when an operand matched nothing; 1 wrong usage;\n"
                 "2 the output was not written whole, the operand list could not be read, or a\n"
                 "lookup failed (standard error says which and why).\n",
                 USAGE);
}

int usage_error(const char *what, const char *arg)
{
    std::fprintf(stderr, "%s: %s%s\n%sTry 'morlith-metrics --help' for more information.\n",
                 PROGRAM, what, shown(arg).c_str(), USAGE);
    return 1;
}

// Pushes what was written to `file` out of its buffer; returns 0, or the
// errno value of the failure of this or any earlier write to it (EIO when
// the C library left none).
int flush_error(std::FILE *file)
{
    if (std::fflush(file) == 0 && std::ferror(file) == 0) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

// Ends the run's output to standard output: 0 when all of it got there,
// else 2 with the cause on standard error.
int stdout_status(std::FILE *out)
{
    const int error = flush_error(out);
    if (error == 0) {
        return 0;
    }
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", PROGRAM,
                 std::strerror(error));
    return 2;
}

// Adds the operands that the list `text` holds to `operands`: one a line,
// a line feed or a carriage return and a line feed ending it, blank lines
// and lines that begin with '#' left out, a byte-order mark at its start
// too. `whole` is false when the list went on past MAX_LIST_BYTES. Returns
// an empty text, or why the list is refused: a line with a NUL byte (which
// would give the walk one operand and the label another), or more than
// MAX_LIST_OPERANDS operands, or more than MAX_LIST_BYTES, with the line.
std::string add_listed_operands(const std::string &text, bool whole,
                                std::vector<std::string> *operands)
{
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::size_t listed = 0;
    std::size_t line = 0;
    while (at < text.size()) {
        ++line;
        std::size_t end = text.find('\n', at);
        const bool cut = end == std::string::npos && !whole;
        if (end == std::string::npos) {
            end = text.size();
        }
        std::size_t last = end;
        if (last > at && text[last - 1] == '\r') {
            --last;
        }
        if (std::memchr(text.data() + at, '\0', last - at) != nullptr) {
            return "line " + std::to_string(line) + " holds a NUL byte";
        }
        if (cut) {
            return "line " + std::to_string(line) + " is past the limit of 64 MiB";
        }
        const std::string entry = text.substr(at, last - at);
        if (entry.find_first_not_of(" \t") != std::string::npos && entry[0] != '#') {
            if (++listed > MAX_LIST_OPERANDS) {
                return "line " + std::to_string(line) + " is past the limit of 1000000 operands";
            }
            operands->push_back(entry);
        }
        at = end + 1;
    }
    return std::string();
}

// The figure by which the largest entries come first: a file's size, a
// directory's total.
std::uint64_t weight(const file_report &f)
{
    return f.directory ? f.totals.bytes : f.size;
}

// True when the entry `a` keeps its series before `b` does.
bool comes_first(keep_order keep, const file_report &a, const file_report &b)
{
    if (keep == KEEP_SIZE && weight(a) != weight(b)) {
        return weight(a) > weight(b);
    }
    return path_before(a.path, b.path);
}

// Keeps in `v` the `max` elements that come first by `before`, in no
// particular order: entries are gathered up to twice as many as are kept
// and cut back, so that the memory stays bounded by the limit.
template <typename T, typename Before>
void cut_to(std::vector<T> *v, std::size_t max, Before before)
{
    if (v->size() > max) {
        std::nth_element(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(max), v->end(),
                         before);
        v->resize(max);
    }
}

// Keeps in `matches` the `max` entries that come first, in that order.
void keep_first(std::vector<file_report> *matches, std::size_t max, keep_order keep)
{
    const auto before = [keep](const file_report &a, const file_report &b) {
        return comes_first(keep, a, b);
    };
    cut_to(matches, max, before);
    std::sort(matches->begin(), matches->end(), before);
}

// An entry in the running for a series of its own across the run, with
// the operand it belongs to.
struct candidate {
    std::size_t operand;
    file_report file;
};

bool candidate_first(keep_order keep, const candidate &a, const candidate &b)
{
    if (keep == KEEP_PATH && a.operand != b.operand) {
        return a.operand < b.operand;
    }
    if (comes_first(keep, a.file, b.file)) {
        return true;
    }
    if (comes_first(keep, b.file, a.file)) {
        return false;
    }
    return a.operand < b.operand;
}

// The entries of the whole run in the running for series, no more than the
// budget could ever take: each has one series at least.
struct run_pool {
    std::vector<candidate> entries;
    // Entries that were matched but left out by --max-files.
    std::uint64_t past_max_files;
};

// Fails the operand of `report` for want of memory, as its lookup would.
void out_of_memory(operand_report *report)
{
    std::fprintf(stderr, "%s: cannot look up %s: %s\n", PROGRAM, shown(report->operand).c_str(),
                 std::strerror(ENOMEM));
    report->failed = true;
    report->matches.clear();
    report->matches.shrink_to_fit();
}

// Walks the operand `index` into `report`, its entries in the running for
// series into `pool`; returns false when its lookup failed, which is told
// on standard error. Out of memory, the operand fails and the run goes on
// with the others.
bool walk_operand(const run_limits &limits, std::size_t index, operand_report *report,
                  run_pool *pool)
{
    const std::size_t max_files = std::min(limits.max_files, limits.max_series);
    operand_walk walk;
    walk_begin(&walk, report->operand.c_str(), limits.walk);
    std::uint64_t matched = 0;
    bool memory = true;
    try {
        while (walk_next(&walk)) {
            ++matched;
            if (max_files == 0) {
                continue;
            }
            const walk_match &m = walk.match;
            report->matches.push_back(file_report{m.path, m.directory, m.size, m.created, m.updated,
                                                  m.accessed, m.totals});
            if (report->matches.size() >= 2 * max_files) {
                keep_first(&report->matches, max_files, limits.keep);
            }
        }
    } catch (const std::bad_alloc &) {
        memory = false;
    }
    report->failed = walk.result == LOOKUP_FAILED;
    if (report->failed) {
        // Partial totals would read as shrinkage; the error series says it.
        report_lookup_failure(PROGRAM, walk.failure);
        report->matches.clear();
    }
    walk_end(&walk);
    if (!memory && !report->failed) {
        out_of_memory(report);
    }
    report->matched = matched;
    report->totals = walk.totals;
    if (report->failed) {
        return false;
    }
    try {
        keep_first(&report->matches, max_files, limits.keep);
        for (file_report &f : report->matches) {
            pool->entries.push_back(candidate{index, std::move(f)});
            if (pool->entries.size() >= 2 * limits.max_series) {
                cut_to(&pool->entries, limits.max_series,
                       [&limits](const candidate &a, const candidate &b) {
                           return candidate_first(limits.keep, a, b);
                       });
            }
        }
    } catch (const std::bad_alloc &) {
        out_of_memory(report);
    }
    report->matches.clear();
    pool->past_max_files += matched - std::min<std::uint64_t>(matched, limits.max_files);
    if (limits.max_files > 0 && limits.max_files < matched &&
        limits.max_files < limits.max_series) {
        std::fprintf(stderr,
                     "%s: %s matches %llu entries; the %llu after the first %zu (--max-files) "
                     "have no series of their own, and count in the totals\n",
                     PROGRAM, shown(report->operand).c_str(),
                     static_cast<unsigned long long>(matched),
                     static_cast<unsigned long long>(matched - limits.max_files), limits.max_files);
    }
    return !report->failed;
}

// Gives the entries that come first in `pool` their series, as many as the
// budget holds, each in its operand's report in path order. An entry that
// does not fit whole ends the budget: no entry keeps its series while one
// before it has none. Says on standard error how many the budget left out.
void spend_budget(run_pool *pool, const run_limits &limits, std::vector<operand_report> *reports)
{
    const std::uint64_t candidates =
        std::accumulate(reports->begin(), reports->end(), std::uint64_t{0},
                        [](std::uint64_t n, const operand_report &r) {
                            return n + (r.failed ? 0 : r.matched);
                        }) -
        pool->past_max_files;
    std::sort(pool->entries.begin(), pool->entries.end(),
              [&limits](const candidate &a, const candidate &b) {
                  return candidate_first(limits.keep, a, b);
              });
    std::size_t series = 0;
    std::uint64_t kept = 0;
    for (candidate &c : pool->entries) {
        const std::size_t n = file_series(c.file);
        if (series + n > limits.max_series) {
            break;
        }
        series += n;
        ++kept;
        (*reports)[c.operand].matches.push_back(std::move(c.file));
    }
    pool->entries.clear();
    for (operand_report &r : *reports) {
        std::sort(
            r.matches.begin(), r.matches.end(),
            [](const file_report &a, const file_report &b) { return path_before(a.path, b.path); });
    }
    // A budget of none asks for the totals alone, and is no loss to tell.
    if (kept < candidates && limits.max_series > 0) {
        const std::uint64_t left = candidates - kept;
        std::fprintf(stderr,
                     "%s: %llu %s past the budget of %zu series (--max-series) %s no series of "
                     "%s own, and count in their operands' totals\n",
                     PROGRAM, static_cast<unsigned long long>(left),
                     left == 1 ? "entry" : "entries", limits.max_series, left == 1 ? "has" : "have",
                     left == 1 ? "its" : "their");
    }
}

// Writes the exposition to standard output, or in place of the file
// `output`; returns 2 with the cause on standard error when it did not get
// there whole, else 0.
int write_out(std::FILE *out, const char *output, const std::vector<operand_report> &reports)
{
    std::string text;
    try {
        write_exposition(&text, reports.data(), reports.size());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM,
                     output == nullptr ? "standard output" : shown(output).c_str(),
                     std::strerror(ENOMEM));
        return 2;
    }
    if (output == nullptr) {
        errno = 0;
        std::fwrite(text.data(), 1, text.size(), out);
        return stdout_status(out);
    }
    output_failure failure;
    if (replace_file(output, text, &failure)) {
        return 0;
    }
    if (failure.error != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s%s%s\n", PROGRAM,
                     shown(failure.subject).c_str(), failure.reason.c_str(),
                     failure.reason.empty() ? "" : ": ", std::strerror(failure.error));
    } else {
        std::fprintf(stderr, "%s: refusing to write %s: %s\n", PROGRAM,
                     shown(failure.subject).c_str(), failure.reason.c_str());
    }
    return 2;
}

// Reads `value`, a whole number in decimal, into `*n`; false where it is
// none (or is missing).
bool whole_number(const char *value, std::size_t *n)
{
    if (value == nullptr || *value < '0' || *value > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(value, &end, 10);
    if (*end != '\0' || errno == ERANGE || v > SIZE_MAX) {
        return false;
    }
    *n = static_cast<std::size_t>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    argv = utf8_arguments(argc, argv);
    // Everything on standard output ends its lines in a line feed alone, as
    // the exposition format asks.
    std::FILE *out = binary_stdout();
    errno = 0;
    const char *output = nullptr;
    run_limits limits{DEFAULT_MAX_FILES, DEFAULT_MAX_SERIES, KEEP_SIZE,
                      walk_options{nullptr, WALK_ANY_DEPTH, DEFAULT_JOBS}};
    std::vector<std::string> excludes;
    bool listed = false;
    std::vector<std::string> operands;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = nullptr;
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            operands.emplace_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            write_help(out);
            return stdout_status(out);
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "morlith-metrics %s\n", MORLITH_VERSION);
            return stdout_status(out);
        } else if (take_option("--output", argc, argv, &i, &value)) {
            if (value == nullptr || *value == '\0') {
                return usage_error("--output needs a file name", "");
            }
            // A second one would silently win, so that a file named
            // "--output=..." among the operands could redirect the output.
            if (output != nullptr) {
                return usage_error("--output given twice", "");
            }
            output = value;
        } else if (take_option("--max-files", argc, argv, &i, &value)) {
            if (!whole_number(value, &limits.max_files)) {
                return usage_error("--max-files needs a whole number", "");
            }
        } else if (take_option("--max-series", argc, argv, &i, &value)) {
            if (!whole_number(value, &limits.max_series)) {
                return usage_error("--max-series needs a whole number", "");
            }
        } else if (take_option("--max-depth", argc, argv, &i, &value)) {
            if (!whole_number(value, &limits.walk.max_depth)) {
                return usage_error("--max-depth needs a whole number", "");
            }
        } else if (take_option("--jobs", argc, argv, &i, &value)) {
            std::size_t jobs = 0;
            if (!whole_number(value, &jobs) || jobs < 1 || jobs > WALK_MAX_JOBS) {
                return usage_error("--jobs needs a whole number from 1 to 32", "");
            }
            limits.walk.jobs = jobs;
        } else if (take_option("--keep", argc, argv, &i, &value)) {
            if (value != nullptr && std::strcmp(value, "size") == 0) {
                limits.keep = KEEP_SIZE;
            } else if (value != nullptr && std::strcmp(value, "path") == 0) {
                limits.keep = KEEP_PATH;
            } else {
                return usage_error("--keep needs size or path", "");
            }
        } else if (take_option("--exclude", argc, argv, &i, &value)) {
            if (value == nullptr || *value == '\0') {
                return usage_error("--exclude needs a pattern", "");
            }
            // A pattern is matched against a name, which never holds a
            // separator: one that does would leave nothing out, silently.
            if (!is_name_pattern(value)) {
                return usage_error("--exclude takes a pattern of names, not of paths: ", value);
            }
            excludes.emplace_back(value);
        } else if (take_option("--operands-from", argc, argv, &i, &value)) {
            if (value == nullptr || *value == '\0') {
                return usage_error("--operands-from needs a file name", "");
            }
            // A list that cannot be read gives no output at all: a file of
            // metrics without its operands would read as their vanishing.
            const std::string list =
                std::strcmp(value, "-") == 0 ? std::string("standard input") : shown(value);
            std::string text;
            bool whole = true;
            std::string refusal;
            int error = 0;
            try {
                error = read_list(value, MAX_LIST_BYTES, &text, &whole);
                refusal = error == 0 ? add_listed_operands(text, whole, &operands) : "";
            } catch (const std::bad_alloc &) {
                error = ENOMEM;
            }
            if (error != 0 || !refusal.empty()) {
                std::fprintf(stderr, "%s: cannot read the operands in %s: %s\n", PROGRAM,
                             list.c_str(), error != 0 ? std::strerror(error) : refusal.c_str());
                return 2;
            }
            listed = true;
        } else {
            return usage_error("unknown option ", arg);
        }
    }
    if (operands.empty() && !listed) {
        return usage_error("no operand", "");
    }
    if (output != nullptr) {
        const std::size_t len = std::strlen(output);
        if (len < 5 || std::strcmp(output + len - 5, ".prom") != 0) {
            std::fprintf(stderr,
                         "%s: warning: node_exporter and windows_exporter read only files whose "
                         "names end in .prom, which %s does not\n",
                         PROGRAM, shown(output).c_str());
        }
    }

    if (!excludes.empty()) {
        limits.walk.excludes = &excludes;
    }
    int status = 0;
    std::vector<operand_report> reports(operands.size());
    run_pool pool{{}, 0};
    for (std::size_t i = 0; i < operands.size(); ++i) {
        reports[i].operand = std::move(operands[i]);
        if (!walk_operand(limits, i, &reports[i], &pool)) {
            status = 2;
        }
    }
    try {
        spend_budget(&pool, limits, &reports);
    } catch (const std::bad_alloc &) {
        // The pool's own memory is there already; only the messages and
        // the moves of their entries could fail, and then no entry has a
        // series of its own, rather than some of them.
        for (operand_report &r : reports) {
            r.matches.clear();
        }
    }
    const int written = write_out(out, output, reports);
    return written != 0 ? written : status;
}
