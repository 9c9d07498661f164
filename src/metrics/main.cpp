// morlith-metrics: the size and times of what each operand names or
// matches, and the totals of the files it covers, as Prometheus metrics.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "exposition.h"
#include "lookup.h"
#include "message.h"
#include "program.h"
#include "system.h"
#include "walk.h"

namespace {

constexpr const char *PROGRAM = "morlith-metrics";

constexpr const char *USAGE =
    "Usage: morlith-metrics [--output FILE] [--max-files N] [--operands-from FILE] [--]\n"
    "                       [OPERAND...]\n";

// How many entries of one operand get series of their own unless
// --max-files says otherwise.
constexpr std::size_t DEFAULT_MAX_FILES = 1000;

// The most that an operand list may hold: a list that the configuration
// management wrote holds a few hundred lines, and /dev/zero or a runaway
// generator must not take the run's memory.
constexpr std::size_t MAX_LIST_BYTES = std::size_t{64} * 1024 * 1024;
constexpr std::size_t MAX_LIST_OPERANDS = 1000000;

// A name as a message shows it.
std::string shown(const char *name, std::size_t len)
{
    std::string out(message_name_size(len), '\0');
    out.resize(message_name(name, len, out.data()));
    return out;
}

std::string shown(const std::string &name)
{
    return shown(name.data(), name.size());
}

std::string shown(const char *name)
{
    return shown(name, std::strlen(name));
}

void write_help(std::FILE *out)
{
    std::fprintf(out,
                 "%s       morlith-metrics --help | --version\n"
                 "\n"
                 "Writes, in the Prometheus text format for the textfile collector of\n"
                 "node_exporter or windows_exporter, the size and the creation, last-write and\n"
                 "last-access times of every entry that each OPERAND names or matches, and the\n"
                 "number and total size of the files it covers. An OPERAND is a path whose\n"
                 "components may hold * and ?; a component ** matches zero or more directories.\n"
                 "A matched directory counts every file beneath it, as du does.\n"
                 "\n"
                 "  --output FILE         write FILE through a new file in its directory, renamed\n"
                 "                        over FILE once whole (default: standard output)\n"
                 "  --max-files N         series for at most N entries an operand, the first in\n"
                 "                        path order (default 1000; 0: the totals alone)\n"
                 "  --operands-from FILE  read operands from FILE too, one a line (- for standard\n"
                 "                        input; blank lines and lines beginning with # skipped)\n"
                 "  --                    end of options: an operand may begin with '-'\n"
                 "  --help                show this text\n"
                 "  --version             show the version\n"
                 "\n"
                 "Metrics (gauges): morlith_file_size_bytes, morlith_file_created_time_seconds,\n"
                 "morlith_file_updated_time_seconds and morlith_file_accessed_time_seconds, each\n"
                 "{operand,file}; morlith_operand_files, morlith_operand_size_bytes and\n"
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

// Keeps in `matches` the `max` entries that come first in path order, of
// all those added one by one; `matches` holds at most twice as many.
void keep_first(std::vector<file_report> *matches, std::size_t max)
{
    const auto before = [](const file_report &a, const file_report &b) {
        return path_before(a.path, b.path);
    };
    if (matches->size() > max) {
        std::nth_element(matches->begin(), matches->begin() + static_cast<std::ptrdiff_t>(max),
                         matches->end(), before);
        matches->resize(max);
    }
    std::sort(matches->begin(), matches->end(), before);
}

// Fails the operand of `report` for want of memory, as its lookup would.
void out_of_memory(operand_report *report)
{
    std::fprintf(stderr, "%s: cannot look up %s: %s\n", PROGRAM, shown(report->operand).c_str(),
                 std::strerror(ENOMEM));
    report->failed = true;
    report->matches.clear();
    report->matches.shrink_to_fit();
}

// Walks `operand` into `report`; returns false when its lookup failed,
// which is told on standard error. Out of memory, the operand fails and
// the run goes on with the others.
bool walk_operand(std::size_t max_files, operand_report *report)
{
    operand_walk walk;
    walk_begin(&walk, report->operand.c_str());
    std::size_t matched = 0;
    bool memory = true;
    try {
        while (walk_next(&walk)) {
            ++matched;
            if (max_files == 0) {
                continue;
            }
            const walk_match &m = walk.match;
            report->matches.push_back(
                file_report{m.path, m.directory, m.size, m.created, m.updated, m.accessed});
            if (report->matches.size() >= 2 * max_files) {
                keep_first(&report->matches, max_files);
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
    report->files = walk.totals.files;
    report->bytes = walk.totals.bytes;
    try {
        keep_first(&report->matches, max_files);
    } catch (const std::bad_alloc &) {
        out_of_memory(report);
    }
    if (!report->failed && max_files > 0 && matched > max_files) {
        std::fprintf(stderr,
                     "%s: %s matches %zu entries; the %zu after the first %zu (--max-files) have "
                     "no series of their own, and count in the totals\n",
                     PROGRAM, shown(report->operand).c_str(), matched, matched - max_files,
                     max_files);
    }
    return !report->failed;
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

// The value of an option that takes one, as "--name VALUE" or
// "--name=VALUE", or nullptr when it is missing.
const char *option_value(const char *arg, std::size_t name_len, int argc, char **argv, int *i)
{
    if (arg[name_len] == '=') {
        return arg + name_len + 1;
    }
    return *i + 1 < argc ? argv[++*i] : nullptr;
}

bool is_option(const char *arg, const char *name)
{
    const std::size_t len = std::strlen(name);
    return std::strncmp(arg, name, len) == 0 && (arg[len] == '\0' || arg[len] == '=');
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
    std::size_t max_files = DEFAULT_MAX_FILES;
    bool listed = false;
    std::vector<std::string> operands;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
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
        } else if (is_option(arg, "--output")) {
            const char *value = option_value(arg, 8, argc, argv, &i);
            if (value == nullptr || *value == '\0') {
                return usage_error("--output needs a file name", "");
            }
            // A second one would silently win, so that a file named
            // "--output=..." among the operands could redirect the output.
            if (output != nullptr) {
                return usage_error("--output given twice", "");
            }
            output = value;
        } else if (is_option(arg, "--max-files")) {
            const char *value = option_value(arg, 11, argc, argv, &i);
            char *end = nullptr;
            errno = 0;
            const unsigned long long n = value == nullptr ? 0 : std::strtoull(value, &end, 10);
            if (value == nullptr || *value < '0' || *value > '9' || *end != '\0' ||
                errno == ERANGE) {
                return usage_error("--max-files needs a whole number", "");
            }
            max_files = static_cast<std::size_t>(n);
        } else if (is_option(arg, "--operands-from")) {
            const char *value = option_value(arg, 15, argc, argv, &i);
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

    int status = 0;
    std::vector<operand_report> reports(operands.size());
    for (std::size_t i = 0; i < operands.size(); ++i) {
        reports[i].operand = std::move(operands[i]);
        if (!walk_operand(max_files, &reports[i])) {
            status = 2;
        }
    }
    const int written = write_out(out, output, reports);
    return written != 0 ? written : status;
}
