// The entry point: banner, argument rule, usage text or lookup and record.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lookup.h"
#include "message.h"
#include "record.h"
#include "time_range.h"

namespace {

// Large enough for the usage text, so that it leaves the program in a single
// write. The record has a write of its own.
char stdout_buffer[4096];

void write_usage()
{
    std::printf("\nUsage:  MORLITH <filename>\n\n");
    std::printf("This program reads the file's attributes and dumps (to stdout)\n");
    std::printf("the following fields in a comma-delimited format:\n");
    std::printf("   filename, size, created, updated, accessed, currenttime\n");
    std::printf("The output can be piped to a file for a running analysis of file growth.\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    std::fprintf(stderr, "Morlith v" MORLITH_VERSION
                         " - released December 2026 by the morlith developers\n");
    std::fprintf(stderr, "This FREE utility and more can be found at https://morlith.example/.\n");

    // One to four operands; a count of 0 or 1 wraps around to a large value
    // and fails like a count of 6 or more.
    if (static_cast<std::uint32_t>(argc - 2) > 3U) {
        write_usage();
        return 1;
    }
    const char *operand = argv[1];
    std::fprintf(stderr, "Watching File %s...\n", operand);

    file_entry entry;
    lookup_failure failure{};
    switch (find_first_entry(operand, &entry, &failure)) {
    case ENTRY_FOUND:
        break;
    case ENTRY_ABSENT:
        return 0;
    case LOOKUP_FAILED:
        // A record was due and none can be written: a cron job must not go
        // on logging nothing without anyone being told.
        report_lookup_failure("morlith", failure);
        return 2;
    }
    // The times are those of the zone asked for, or there is no record: UTC
    // times in a log of local ones would pass for wrong hours unseen.
    const char *zone = nullptr;
    const int zone_error = local_zone_error(&zone);
    if (zone_error != 0) {
        const std::size_t len = std::strlen(zone);
        char *name = static_cast<char *>(std::malloc(message_name_size(len) + 1));
        std::fprintf(stderr, "morlith: cannot read the time zone %.*s: %s\n",
                     name == nullptr ? 0 : static_cast<int>(message_name(zone, len, name)),
                     name == nullptr ? "" : name, std::strerror(zone_error));
        std::free(name);
        return 2;
    }
    const write_outcome outcome = write_record(entry);
    if (outcome.lock_error == EAGAIN) {
        std::fprintf(stderr,
                     "morlith: writing without the log's lock: another process has held it for "
                     "%d seconds\n",
                     LOCK_WAIT_SECONDS);
    } else if (outcome.lock_error != 0) {
        std::fprintf(stderr, "morlith: writing without the log's lock: %s\n",
                     std::strerror(outcome.lock_error));
    }
    // A log line that never reached its file must not pass for success, and
    // what stays of it must be found without a search.
    if (outcome.error != 0) {
        std::fprintf(stderr, "morlith: cannot write the record to standard output: %s",
                     std::strerror(outcome.error));
        if (outcome.fragment_len > 0) {
            std::fprintf(stderr, "; a fragment of %zu bytes stays in the log at offset %lld",
                         outcome.fragment_len, static_cast<long long>(outcome.fragment_at));
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    return 0;
}
