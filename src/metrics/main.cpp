// morlith-metrics: the entries that morlith would log, as Prometheus metrics.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exposition.h"
#include "lookup.h"
#include "system.h"

namespace {

constexpr const char *PROGRAM = "morlith-metrics";

void write_help(std::FILE *out)
{
    std::fprintf(out,
                 "Usage: morlith-metrics [--output FILE] [--] OPERAND...\n"
                 "       morlith-metrics --help | --version\n"
                 "\n"
                 "Writes the size and the creation, last-write and last-access times of the\n"
                 "entry that each OPERAND names or matches (a name, or a pattern with * and ?\n"
                 "in its last component, as morlith takes it) in the Prometheus text format,\n"
                 "for the textfile collector of node_exporter or windows_exporter.\n"
                 "\n"
                 "  --output FILE  write FILE through a temporary file in its directory,\n"
                 "                 renamed over FILE once whole (default: standard output)\n"
                 "  --             end of options: an operand may begin with '-'\n"
                 "  --help         show this text\n"
                 "  --version      show the version\n"
                 "\n"
                 "Metrics (gauges): morlith_file_matched{operand}, and for a matched entry\n"
                 "morlith_file_size_bytes, morlith_file_created_time_seconds,\n"
                 "morlith_file_updated_time_seconds and morlith_file_accessed_time_seconds,\n"
                 "each {operand,file}; times in seconds since 1970-01-01 UTC.\n"
                 "\n"
                 "Exit status: 0 written, also when an operand matched nothing; 1 wrong usage;\n"
                 "2 the output was not written whole, or a lookup failed (standard error says\n"
                 "which and why).\n");
}

int usage_error(const char *what, const char *arg)
{
    std::fprintf(stderr,
                 "%s: %s%s\n"
                 "Usage: morlith-metrics [--output FILE] [--] OPERAND...\n"
                 "Try 'morlith-metrics --help' for more information.\n",
                 PROGRAM, what, arg);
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

// Writes the exposition to standard output, or in place of the file
// `output`; returns 2 with the cause on standard error when it did not get
// there whole, else 0.
int write_out(std::FILE *out, const char *output, const std::vector<operand_report> &reports)
{
    std::string text;
    write_exposition(&text, reports.data(), reports.size());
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
        std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, failure.subject.c_str(),
                     std::strerror(failure.error));
    } else {
        std::fprintf(stderr, "%s: refusing to write %s: %s\n", PROGRAM, failure.subject.c_str(),
                     failure.reason.c_str());
    }
    return 2;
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
    std::vector<const char *> operands;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            operands.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            write_help(out);
            return stdout_status(out);
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "morlith-metrics %s\n", MORLITH_VERSION);
            return stdout_status(out);
        } else if (std::strcmp(arg, "--output") == 0 || std::strncmp(arg, "--output=", 9) == 0) {
            const char *value = arg[8] == '=' ? arg + 9 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr) {
                return usage_error("--output needs a file name", "");
            }
            // A second one would silently win, so that a file named
            // "--output=..." among the operands could redirect the output.
            if (output != nullptr) {
                return usage_error("--output given twice", "");
            }
            output = value;
        } else {
            return usage_error("unknown option ", arg);
        }
    }
    if (operands.empty()) {
        return usage_error("no operand", "");
    }
    if (output != nullptr && output[0] == '\0') {
        return usage_error("--output needs a file name", "");
    }

    // An operand whose lookup failed has no series at all: neither a false
    // 0 for morlith_file_matched nor the figures of an earlier run.
    int status = 0;
    std::vector<operand_report> reports;
    reports.reserve(operands.size());
    for (const char *operand : operands) {
        operand_report report{};
        report.operand = operand;
        lookup_failure failure{};
        const lookup_result result = find_first_entry_utf8(operand, &report.entry, &failure);
        if (result == LOOKUP_FAILED) {
            report_lookup_failure(PROGRAM, operand, failure);
            status = 2;
            continue;
        }
        report.matched = result == ENTRY_FOUND;
        reports.push_back(report);
    }

    const int written = write_out(out, output, reports);
    return written != 0 ? written : status;
}
