// morlith-report: reads the growth logs that morlith writes and tells, for
// each file in them, how fast it grows, when it was rotated and how, where
// logging stopped for a while, and when it reaches a size: as a table, CSV,
// JSON or OpenMetrics, and as a chart.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chart.h"
#include "log_input.h"
#include "log_record.h"
#include "message.h"
#include "options.h"
#include "program.h"
#include "report_output.h"
#include "series.h"
#include "zone.h"

namespace {

constexpr const char *PROGRAM = "morlith-report";

constexpr const char *USAGE =
    "Usage: morlith-report [--format table|csv|json|openmetrics] [--chart FILE]\n"
    "                      [--until TIME] [--limit SIZE] [--] LOG...\n";

// What one read of a log takes: large enough that reading costs nothing
// beside parsing, small enough to stay out of the way of the memory bound.
constexpr std::size_t READ_SIZE = std::size_t{1} << 20;

// How far before the record logged before it a local time of the autumn's
// repeated hour may fall and still be taken at the earlier offset:
// concurrent runs append within seconds of each other, while the repeated
// hour sets the clock back by an hour.
constexpr std::int64_t DISORDER = 300;

// The lines that are not records which a message names by number.
constexpr std::size_t NAMED_LINES = 5;

// How much of an exposition of every record gathers before it is written.
constexpr std::size_t WRITE_SIZE = std::size_t{1} << 20;

enum output_format {
    TABLE,
    CSV,
    JSON,
    OPENMETRICS,
};

struct options {
    output_format format = TABLE;
    const char *chart = nullptr;
    std::int64_t until = 0;
    std::uint64_t limit = 0;
    std::vector<std::string> logs;
};

// Lookups of a name without a copy of it.
struct name_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const
    {
        return std::hash<std::string_view>()(name);
    }
};

struct log_state {
    std::string name;
    std::unordered_map<std::string, std::size_t, name_hash, std::equal_to<>> series;
    // The series of the last record, which the next one most often shares.
    std::size_t last_series;
    bool has_last_series;
    // The instant of the record before, in the log's order.
    bool has_previous;
    std::int64_t previous_t;
    std::uint64_t bad_lines;
    std::vector<std::uint64_t> named;
};

struct run {
    options opts;
    std::FILE *out;
    std::vector<series_state> series;
    std::vector<std::string> labels;
    std::vector<std::int64_t> written;
    std::uint64_t left_out;
    std::vector<taken_record> taken;
    std::string text;
    zone_day zone;
    bool gap_said;
    int status;
};

std::string shown(const std::string &name)
{
    return message_string(name.data(), name.size());
}

int usage_error(const char *what, const char *arg)
{
    std::fprintf(stderr, "%s: %s%s\n%sTry 'morlith-report --help' for more information.\n", PROGRAM,
                 what, shown(arg).c_str(), USAGE);
    return 1;
}

void write_help(std::FILE *out)
{
    std::fprintf(
        out,
        "%s       morlith-report --help | --version\n"
        "\n"
        "Reads growth logs that morlith wrote (- for standard input; a log compressed\n"
        "with gzip is read as well) and tells, for each file in each log, how fast it\n"
        "grows (over the last day, week and the whole log, across rotations), when it\n"
        "was rotated and how, where logging stopped for a while, whether it has stopped,\n"
        "and when it reaches a size.\n"
        "\n"
        "  --format FORMAT  table (the default), csv, json, or openmetrics: every record\n"
        "                   as a sample, for promtool tsdb create-blocks-from openmetrics\n"
        "  --chart FILE     also draw the size of every file over time into FILE (SVG)\n"
        "  --until TIME     judge staleness at TIME (ISO 8601; default now)\n"
        "  --limit SIZE     tell when each file reaches SIZE (10GiB, 500M, 2GB, bytes)\n"
        "  --               end of options: a log's name may begin with '-'\n"
        "  --help           show this text\n"
        "  --version        show the version\n"
        "\n"
        "Times are read in the zone that TZ names, as morlith wrote them.\n"
        "\n"
        "Exit status: 0 reported, also when lines that are not records were left out;\n"
        "1 wrong usage; 2 a log could not be read or the chart not written (standard\n"
        "error says which and why).\n",
        USAGE);
}

// Writes what gathered in `r->text` to the output.
void flush_text(run *r)
{
    if (!r->text.empty()) {
        std::fwrite(r->text.data(), 1, r->text.size(), r->out);
        r->text.clear();
    }
}

// Writes the samples of the records just taken for `index`, in the order of
// time; one not later than the one before it (two in the same second, or
// out of order past the records held back) has no place in the series.
void write_taken(run *r, std::size_t index)
{
    for (const taken_record &t : r->taken) {
        if (t.t <= r->written[index]) {
            ++r->left_out;
            continue;
        }
        r->written[index] = t.t;
        write_openmetrics_sample(&r->text, r->labels[index], t.size, t.t);
    }
    r->taken.clear();
    if (r->text.size() >= WRITE_SIZE) {
        flush_text(r);
    }
}

std::size_t series_of(run *r, std::size_t log_index, log_state *log, const log_record &record)
{
    const std::string_view name(record.name, record.name_len);
    // The series that followed the last record's series the last time, if
    // it is this one, spares the look-up.
    if (log->has_last_series) {
        const series_state &last = r->series[log->last_series];
        if (last.successor < r->series.size() &&
            r->series[last.successor].name.size() == name.size() &&
            std::memcmp(r->series[last.successor].name.data(), name.data(), name.size()) == 0) {
            log->last_series = last.successor;
            return last.successor;
        }
    }
    const auto found = log->series.find(name);
    std::size_t index = 0;
    if (found != log->series.end()) {
        index = found->second;
    } else {
        index = r->series.size();
        r->series.emplace_back();
        series_init(&r->series.back(), log_index, std::string(name), r->opts.chart != nullptr);
        log->series.emplace(std::string(name), index);
        if (r->opts.format == OPENMETRICS) {
            r->labels.push_back(openmetrics_labels(log->name, r->series.back().name));
            r->written.push_back(INT64_MIN);
        }
    }
    if (log->has_last_series) {
        r->series[log->last_series].successor = index;
    }
    log->last_series = index;
    log->has_last_series = true;
    return index;
}

// Takes a record of the log: its series, and the instant of its local time.
void add_record(run *r, std::size_t log_index, log_state *log, const log_record &record,
                std::uint64_t line)
{
    const std::size_t index = series_of(r, log_index, log, record);
    series_state &s = r->series[index];
    std::int64_t instants[2];
    std::int64_t gap = 0;
    const int count = instants_of(&r->zone, record.currenttime, instants, &gap);
    std::int64_t t = instants[0];
    if (count == 0) {
        // A time that the spring change leaves out: the offset before it.
        t = gap;
        if (!r->gap_said) {
            char iso[ISO_BUFFER_SIZE];
            format_iso(t, iso);
            std::fprintf(stderr,
                         "%s: %s: line %llu: %.15s is no local time here (the clocks went "
                         "forward); read as %s\n",
                         PROGRAM, shown(log->name).c_str(), static_cast<unsigned long long>(line),
                         record.currenttime_text, iso);
            r->gap_said = true;
        }
    } else if (count == 2) {
        // The hour that the autumn change repeats: the earlier offset,
        // unless that puts the record well before the one logged before it,
        // or at the very local time of its file's record before it.
        const bool later = (log->has_previous && instants[0] < log->previous_t - DISORDER) ||
                           (s.has_previous && (record.currenttime == s.previous_local ||
                                               instants[0] < s.previous_t - DISORDER));
        t = later ? instants[1] : instants[0];
    }
    log->has_previous = true;
    log->previous_t = t;
    s.has_previous = true;
    s.previous_local = record.currenttime;
    s.previous_t = t;
    const bool exposition = r->opts.format == OPENMETRICS;
    series_add(&s, t, record, r->opts.limit, exposition ? &r->taken : nullptr);
    if (exposition) {
        write_taken(r, index);
    }
}

void note_bad_line(log_state *log, std::uint64_t line)
{
    ++log->bad_lines;
    if (log->named.size() < NAMED_LINES) {
        log->named.push_back(line);
    }
}

// Reads the log `log_index` front to back; false when it could not be
// opened or read whole, which is told on standard error.
bool read_log(run *r, std::size_t log_index, log_state *log)
{
    int error = 0;
    const gzFile file = open_log(log->name.c_str(), &error);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, shown(log->name).c_str(),
                     std::strerror(error));
        return false;
    }
    std::vector<char> buffer(READ_SIZE + MAX_RECORD_BYTES);
    std::string scratch;
    stamp_memory memory{};
    std::size_t have = 0;
    std::uint64_t consumed = 0;
    std::uint64_t line = 1;
    bool at_end = false;
    bool in_bad_line = false;
    bool whole = true;
    while (true) {
        if (!at_end) {
            const int n = gzread(file, buffer.data() + have, static_cast<unsigned>(READ_SIZE));
            if (n < 0) {
                int code = 0;
                const char *why = gzerror(file, &code);
                std::fprintf(stderr, "%s: %s: cannot read past byte %llu: %s\n", PROGRAM,
                             shown(log->name).c_str(),
                             static_cast<unsigned long long>(consumed) + have,
                             code == Z_ERRNO ? std::strerror(errno) : why);
                whole = false;
                at_end = true;
            } else {
                have += static_cast<std::size_t>(n);
                at_end = n == 0;
            }
        }
        std::size_t at = 0;
        while (at < have) {
            const char *text = buffer.data() + at;
            const std::size_t left = have - at;
            if (in_bad_line) {
                const auto *feed = static_cast<const char *>(std::memchr(text, '\n', left));
                if (feed == nullptr) {
                    at = have;
                    break;
                }
                at += static_cast<std::size_t>(feed - text) + 1;
                ++line;
                in_bad_line = false;
                continue;
            }
            log_record record{};
            std::size_t used = 0;
            std::size_t lines = 0;
            const parse_outcome outcome =
                parse_record(text, left, at_end, &memory, &record, &scratch, &used, &lines);
            if (outcome == MORE_NEEDED) {
                break;
            }
            if (outcome == RECORD) {
                add_record(r, log_index, log, record, line);
            } else {
                note_bad_line(log, line);
                in_bad_line = lines == 0 && !at_end;
            }
            at += used;
            line += lines;
        }
        consumed += at;
        have -= at;
        std::memmove(buffer.data(), buffer.data() + at, have);
        if (at_end && (have == 0 || at == 0)) {
            break;
        }
    }
    // A compressed log that ends before its stream does (a compression cut
    // short) is not whole, though every record in it counts.
    int code = 0;
    const char *why = gzerror(file, &code);
    if (whole && code != Z_OK) {
        std::fprintf(stderr, "%s: %s: cannot read past byte %llu: %s\n", PROGRAM,
                     shown(log->name).c_str(), static_cast<unsigned long long>(consumed), why);
        whole = false;
    }
    gzclose(file);
    if (log->bad_lines > 0) {
        std::string lines;
        for (const std::uint64_t n : log->named) {
            lines += (lines.empty() ? "" : ", ") + std::to_string(n);
        }
        std::fprintf(stderr, "%s: %s: %llu %s not %s (%s %s%s)\n", PROGRAM,
                     shown(log->name).c_str(), static_cast<unsigned long long>(log->bad_lines),
                     log->bad_lines == 1 ? "line is" : "lines are",
                     log->bad_lines == 1 ? "a record" : "records",
                     log->named.size() == 1 ? "line" : "lines", lines.c_str(),
                     log->bad_lines > log->named.size() ? ", ..." : "");
    }
    return whole;
}

// Reads a size: bytes, or a number with K, M, G, T, P (powers of 1024, as
// KiB, MiB ...) or KB, MB, GB, TB, PB (powers of 1000).
bool parse_size(const char *text, std::uint64_t *bytes)
{
    char *end = nullptr;
    errno = 0;
    const double number = std::strtod(text, &end);
    if (end == text || errno != 0 || !(number > 0)) {
        return false;
    }
    const std::string unit(end);
    static const char *const PREFIXES = "KMGTP";
    double scale = 1;
    if (!unit.empty() && unit != "B") {
        const char *p = std::strchr(PREFIXES, unit[0] & ~0x20);
        if (p == nullptr || unit[0] == '\0') {
            return false;
        }
        const int power = static_cast<int>(p - PREFIXES) + 1;
        const std::string rest = unit.substr(1);
        const double base = rest == "B" ? 1000 : (rest.empty() || rest == "iB") ? 1024 : 0;
        if (base == 0) {
            return false;
        }
        for (int i = 0; i < power; ++i) {
            scale *= base;
        }
    }
    const double value = number * scale;
    if (value >= 18446744073709551615.0) {
        return false;
    }
    *bytes = static_cast<std::uint64_t>(value);
    return *bytes > 0;
}

// Reads the arguments into `*opts`; 0, or the status to end with (after a
// usage error, help or the version, which this has written).
int parse_arguments(int argc, char **argv, std::FILE *out, options *opts, bool *done)
{
    *done = false;
    bool options_end = false;
    bool until_given = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *value = nullptr;
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            opts->logs.emplace_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            write_help(out);
            *done = true;
            return 0;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "morlith-report %s\n", MORLITH_VERSION);
            *done = true;
            return 0;
        } else if (take_option("--format", argc, argv, &i, &value)) {
            const std::string format = value == nullptr ? "" : value;
            if (format == "table") {
                opts->format = TABLE;
            } else if (format == "csv") {
                opts->format = CSV;
            } else if (format == "json") {
                opts->format = JSON;
            } else if (format == "openmetrics") {
                opts->format = OPENMETRICS;
            } else {
                return usage_error("--format takes table, csv, json or openmetrics", "");
            }
        } else if (take_option("--chart", argc, argv, &i, &value)) {
            if (value == nullptr || *value == '\0') {
                return usage_error("--chart needs a file name", "");
            }
            opts->chart = value;
        } else if (take_option("--until", argc, argv, &i, &value)) {
            if (value == nullptr || !parse_iso(value, &opts->until)) {
                return usage_error("--until needs a time in ISO 8601, such as 2026-12-12T08:00:00"
                                   "+01:00",
                                   "");
            }
            until_given = true;
        } else if (take_option("--limit", argc, argv, &i, &value)) {
            if (value == nullptr || !parse_size(value, &opts->limit)) {
                return usage_error("--limit needs a size, such as 10GiB, 500M or 2GB", "");
            }
        } else {
            return usage_error("unknown option ", arg);
        }
    }
    if (opts->logs.empty()) {
        return usage_error("no log", "");
    }
    if (!until_given) {
        opts->until = static_cast<std::int64_t>(std::time(nullptr));
    }
    return 0;
}

// Writes the chart into the file `name`; false when it could not, which is
// told on standard error.
bool write_chart_file(const char *name, const std::vector<series_report> &reports)
{
    std::string svg;
    write_chart(&svg, reports);
    std::FILE *file = open_file(name, "wb");
    bool written = file != nullptr;
    if (written) {
        written = std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
        written = std::fclose(file) == 0 && written;
    }
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, shown(name).c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
    }
    return written;
}

int report(run *r)
{
    const options &opts = r->opts;
    std::vector<log_state> logs(opts.logs.size());
    if (opts.format == OPENMETRICS) {
        write_openmetrics_head(&r->text);
    }
    for (std::size_t i = 0; i < logs.size(); ++i) {
        logs[i].name = opts.logs[i];
        if (!read_log(r, i, &logs[i])) {
            r->status = 2;
        }
    }
    for (std::size_t i = 0; i < r->series.size(); ++i) {
        const bool exposition = opts.format == OPENMETRICS;
        series_flush(&r->series[i], opts.limit, exposition ? &r->taken : nullptr);
        if (exposition) {
            write_taken(r, i);
        }
    }
    std::vector<series_report> reports(r->series.size());
    std::transform(r->series.begin(), r->series.end(), reports.begin(), [&](const series_state &s) {
        return series_report{&logs[s.log].name, &s, series_summarize(s, opts.until, opts.limit)};
    });
    switch (opts.format) {
    case TABLE:
        write_table(&r->text, opts.until, reports);
        break;
    case CSV:
        write_csv(&r->text, reports);
        break;
    case JSON:
        write_json(&r->text, opts.until, opts.limit > 0, reports);
        break;
    case OPENMETRICS:
        r->text += "# EOF\n";
        if (r->left_out > 0) {
            std::fprintf(stderr,
                         "%s: %llu records left out of the exposition: no later than the "
                         "record of the same file before them\n",
                         PROGRAM, static_cast<unsigned long long>(r->left_out));
        }
        break;
    }
    if (opts.chart != nullptr && !write_chart_file(opts.chart, reports)) {
        r->status = 2;
    }
    flush_text(r);
    return r->status;
}

} // namespace

int main(int argc, char **argv)
{
    argv = utf8_arguments(argc, argv);
    std::FILE *out = binary_stdout();
    run r{};
    bool done = false;
    const int status = parse_arguments(argc, argv, out, &r.opts, &done);
    if (status != 0 || done) {
        return status != 0 ? status : (std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 2);
    }
    r.out = out;
    zone_day_init(&r.zone);
    try {
        r.status = report(&r);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, std::strerror(ENOMEM));
        return 2;
    }
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", PROGRAM,
                     std::strerror(errno != 0 ? errno : EIO));
        return 2;
    }
    return r.status;
}
