// Fuzzing of morlith-report's reading of a growth log: any bytes, handed
// over in chunks as a read would, must end as records and lines that are
// not records, each of the input's bytes taken once, in time proportional
// to the input; a record must hold what a record holds. The reading loop is
// the program's own, with the reads cut where the input's first byte says.
//
// Input: one byte for the length of the chunks (1 to 256), then the log.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_record.h"

namespace {

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::size_t chunk = std::size_t{data[0]} + 1;
    const auto *log = reinterpret_cast<const char *>(data + 1);
    const std::size_t len = size - 1;
    // The bytes given so far and not yet taken, as the program keeps them.
    std::string held;
    std::string scratch;
    stamp_memory memory{};
    std::size_t given = 0;
    std::size_t taken = 0;
    bool in_bad_line = false;
    while (given < len || !held.empty()) {
        const std::size_t more = std::min(chunk, len - given);
        held.append(log + given, more);
        given += more;
        const bool at_end = given == len;
        std::size_t at = 0;
        while (at < held.size()) {
            if (in_bad_line) {
                const std::size_t feed = held.find('\n', at);
                if (feed == std::string::npos) {
                    at = held.size();
                    break;
                }
                at = feed + 1;
                in_bad_line = false;
                continue;
            }
            log_record record{};
            std::size_t used = 0;
            std::size_t lines = 0;
            const parse_outcome outcome = parse_record(held.data() + at, held.size() - at, at_end,
                                                       &memory, &record, &scratch, &used, &lines);
            if (outcome == MORE_NEEDED) {
                if (at_end) {
                    fail("more bytes asked for at the end of the log");
                }
                if (held.size() - at > MAX_RECORD_BYTES) {
                    fail("more held back than a record may be");
                }
                break;
            }
            if (used == 0 || used > held.size() - at) {
                fail("no progress, or past the bytes given");
            }
            if (outcome == RECORD) {
                if (record.name_len == 0 || record.name_len > used ||
                    record.currenttime_text == nullptr ||
                    (record.created_len != 0 && record.created_len != TIMESTAMP_LEN)) {
                    fail("a record without what a record holds");
                }
                std::int64_t local = 0;
                if (!parse_timestamp(record.currenttime_text, &local) ||
                    local != record.currenttime) {
                    fail("a record whose time of the run does not read back");
                }
            } else {
                in_bad_line = lines == 0 && !at_end;
            }
            at += used;
        }
        taken += at;
        held.erase(0, at);
        if (at_end && at == 0 && !held.empty()) {
            fail("bytes left at the end of the log");
        }
    }
    if (taken != len) {
        fail("not every byte taken once");
    }
    return 0;
}
