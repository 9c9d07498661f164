#include "log_record.h"

#include <bit>
#include <cstring>

namespace {

// Eight bytes of text as one number, for comparing and checking them at once.
std::uint64_t load8(const char *p)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when each of the eight bytes of `v` is a decimal digit: its high
// nibble 3, and adding 6 leaves it 3 (a low nibble of 9 at most).
bool eight_digits(std::uint64_t v)
{
    constexpr std::uint64_t HIGH = 0xF0F0F0F0F0F0F0F0U;
    constexpr std::uint64_t THREES = 0x3030303030303030U;
    constexpr std::uint64_t SIXES = 0x0606060606060606U;
    return (v & HIGH) == THREES && ((v + SIXES) & HIGH) == THREES;
}

constexpr std::uint64_t POWERS_OF_TEN[9] = {1,      10,      100,      1000,     10000,
                                            100000, 1000000, 10000000, 100000000};

// How many of the eight bytes of `v`, from the first, are decimal digits.
std::size_t leading_digits(std::uint64_t v)
{
    // A byte's value less '0' is above 9 exactly when adding 0x76 to its
    // low seven bits, or the byte itself, has the high bit set.
    const std::uint64_t x = v ^ 0x3030303030303030U;
    const std::uint64_t over =
        (((x & 0x7F7F7F7F7F7F7F7FU) + 0x7676767676767676U) | x) & 0x8080808080808080U;
    return over == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(over)) / 8;
}

// The value of the first `n` (1 to 8) bytes of `v`, decimal digits.
std::uint64_t digits_value(std::uint64_t v, std::size_t n)
{
    // The digits moved to the high bytes, zeros before them: eight digits
    // read at once, by pairs, fours, then eights.
    std::uint64_t x = (v ^ 0x3030303030303030U) << (8 * (8 - n));
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFU;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFU;
    return (x * 10000 + (x >> 32)) & 0xFFFFFFFFU;
}

bool same_stamp(const char *a, const char *b)
{
    return load8(a) == load8(b) && load8(a + 7) == load8(b + 7);
}

bool leap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned two(const char *p)
{
    return static_cast<unsigned>(p[0] - '0') * 10 + static_cast<unsigned>(p[1] - '0');
}

// True when the text at `p` is four quoted times of TIMESTAMP_LEN bytes
// with commas between them: its quotes and commas where they belong.
bool full_times(const char *p)
{
    constexpr std::size_t STEP = TIMESTAMP_LEN + 3;
    constexpr std::uint32_t JOIN = '"' | ',' << 8 | '"' << 16;
    // Four bytes read and one masked off: a read of three, pieced together
    // in memory, would stall on its way back from the stores.
    const auto join = [](const char *q) {
        std::uint32_t v = 0;
        std::memcpy(&v, q, sizeof v);
        return v & 0xFFFFFFU;
    };
    return p[0] == '"' && join(p + TIMESTAMP_LEN + 1) == JOIN &&
           join(p + STEP + TIMESTAMP_LEN + 1) == JOIN &&
           join(p + 2 * STEP + TIMESTAMP_LEN + 1) == JOIN && p[3 * STEP + TIMESTAMP_LEN + 1] == '"';
}

// The slot of the birth time at `text`: its two halves mixed by a
// multiplication, the top bits of which depend on all of their bits.
char *birth_slot(const char *text, stamp_memory *memory)
{
    const std::uint64_t mixed = (load8(text) ^ (load8(text + 7) << 1)) * 0x9E3779B97F4A7C15U;
    return memory->births[mixed >> (64 - std::countr_zero(BIRTH_SLOTS))];
}

// Reads the time column at `text` (TIMESTAMP_LEN bytes) as `column` of the
// record into `*memory`: false for text that is no calendar time. Kept out
// of line, away from the few instructions a repeated column costs.
[[gnu::noinline]] bool learn_stamp(const char *text, int column, stamp_memory *memory)
{
    std::int64_t local = 0;
    char *slot = column == 0 ? birth_slot(text, memory) : nullptr;
    const bool known_birth = slot != nullptr && slot[TIMESTAMP_LEN] == 1 && same_stamp(text, slot);
    if (!known_birth && !parse_timestamp(text, &local)) {
        return false;
    }
    std::memcpy(memory->text[column], text, TIMESTAMP_LEN);
    memory->known[column] = true;
    if (column == 3) {
        memory->currenttime = local;
    }
    if (slot != nullptr && !known_birth) {
        std::memcpy(slot, text, TIMESTAMP_LEN);
        slot[TIMESTAMP_LEN] = 1;
    }
    return true;
}

// The same, where the column repeats the one before it, as it mostly does,
// at the cost of a comparison.
[[gnu::always_inline]] inline bool read_stamp(const char *text, int column, stamp_memory *memory)
{
    return (memory->known[column] && same_stamp(text, memory->text[column])) ||
           learn_stamp(text, column, memory);
}

// What is left of a record once its name is read: the size, four time
// columns and the line end, at `p` before `end`. The outcome, with the end
// of the record in `*after`.
parse_outcome parse_rest(const char *p, const char *end, bool at_end, stamp_memory *memory,
                         log_record *record, const char **after)
{
    // The size: decimal digits, no leading zeros, at most 2^64 - 1. Up to
    // nineteen digits cannot pass it; twenty are compared with it.
    const char *start = p;
    std::uint64_t size = 0;
    // Eight bytes at a time while eight can be read: every record has
    // more than that after its size.
    bool ended = false;
    while (!ended && end - p >= 8 && p - start <= 20) {
        const std::size_t n = leading_digits(load8(p));
        size = n == 0 ? size : size * POWERS_OF_TEN[n] + digits_value(load8(p), n);
        p += n;
        ended = n < 8;
    }
    while (!ended && p < end && p - start <= 20 && static_cast<unsigned char>(*p - '0') <= 9) {
        size = size * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    if (p == end) {
        return at_end ? NOT_A_RECORD : MORE_NEEDED;
    }
    const auto digits = static_cast<std::size_t>(p - start);
    if (digits == 0 || digits > 20 || (*start == '0' && digits > 1) || *p != ',' ||
        (digits == 20 && std::memcmp(start, "18446744073709551615", 20) > 0)) {
        return NOT_A_RECORD;
    }
    ++p;
    record->size = size;
    // Most records have all four times: their quotes and commas stand at
    // fixed places, checked at once.
    constexpr std::size_t FULL = 4 * (TIMESTAMP_LEN + 3) - 1;
    if (static_cast<std::size_t>(end - p) > FULL + 1 && full_times(p)) {
        constexpr std::size_t STEP = TIMESTAMP_LEN + 3;
        if (!read_stamp(p + 1, 0, memory) || !read_stamp(p + 1 + STEP, 1, memory) ||
            !read_stamp(p + 1 + 2 * STEP, 2, memory) || !read_stamp(p + 1 + 3 * STEP, 3, memory)) {
            return NOT_A_RECORD;
        }
        record->currenttime = memory->currenttime;
        record->created = p + 1;
        record->created_len = TIMESTAMP_LEN;
        record->currenttime_text = p + 1 + 3 * (TIMESTAMP_LEN + 3);
        p += FULL;
        if (*p == '\r') {
            ++p;
        }
        if (*p != '\n') {
            return NOT_A_RECORD;
        }
        *after = p + 1;
        return RECORD;
    }
    // Four quoted times, each "YYYYMMDD HHMMSS" or empty.
    for (int column = 0; column < 4; ++column) {
        if (end - p < 2) {
            return at_end ? NOT_A_RECORD : MORE_NEEDED;
        }
        if (*p != '"') {
            return NOT_A_RECORD;
        }
        const char *text = p + 1;
        std::size_t text_len = 0;
        if (text[0] != '"') {
            if (static_cast<std::size_t>(end - text) < TIMESTAMP_LEN + 1) {
                return at_end ? NOT_A_RECORD : MORE_NEEDED;
            }
            if (text[TIMESTAMP_LEN] != '"' || !read_stamp(text, column, memory)) {
                return NOT_A_RECORD;
            }
            text_len = TIMESTAMP_LEN;
            if (column == 3) {
                record->currenttime = memory->currenttime;
            }
        }
        p = text + text_len + 1;
        if (column == 0) {
            record->created = text;
            record->created_len = text_len;
        } else if (column == 3) {
            // A record without the time of its run has no place in time.
            if (text_len == 0) {
                return NOT_A_RECORD;
            }
            record->currenttime_text = text;
            break;
        }
        if (p == end) {
            return at_end ? NOT_A_RECORD : MORE_NEEDED;
        }
        if (*p != ',') {
            return NOT_A_RECORD;
        }
        ++p;
    }
    // The line end: a line feed, a carriage return and a line feed, or the
    // end of the log itself (a last record whose line feed is all it lacks
    // is whole).
    if (p == end) {
        if (!at_end) {
            return MORE_NEEDED;
        }
        *after = p;
        return RECORD;
    }
    if (*p == '\r') {
        ++p;
        if (p == end) {
            return at_end ? NOT_A_RECORD : MORE_NEEDED;
        }
    }
    if (*p != '\n') {
        return NOT_A_RECORD;
    }
    *after = p + 1;
    return RECORD;
}

} // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool parse_timestamp(const char *text, std::int64_t *local)
{
    static const unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // "YYYYMMDD HHMMSS": eight digits, a blank, six digits, the last eight
    // bytes checked with the blank made a digit.
    constexpr std::uint64_t BLANK = std::uint64_t{' '} << 8;
    const std::uint64_t tail = load8(text + 7);
    if (!eight_digits(load8(text)) || (tail & (std::uint64_t{0xFF} << 8)) != BLANK ||
        !eight_digits((tail & ~(std::uint64_t{0xFF} << 8)) | (std::uint64_t{'0'} << 8))) {
        return false;
    }
    const unsigned year = two(text) * 100 + two(text + 2);
    const unsigned month = two(text + 4);
    const unsigned day = two(text + 6);
    const unsigned hour = two(text + 9);
    const unsigned minute = two(text + 11);
    const unsigned second = two(text + 13);
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > DAYS[month - 1] + (month == 2 && leap(year) ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 59) {
        return false;
    }
    *local = days_from_civil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
             std::int64_t{minute} * 60 + second;
    return true;
}

parse_outcome parse_record(const char *text, std::size_t len, bool at_end, stamp_memory *memory,
                           log_record *record, std::string *scratch, std::size_t *used,
                           std::size_t *lines)
{
    const char *end = text + len;
    const char *limit = len > MAX_RECORD_BYTES ? text + MAX_RECORD_BYTES : end;
    parse_outcome outcome = NOT_A_RECORD;
    const char *after = nullptr;
    const char *name_end = text;
    if (len == 0) {
        return MORE_NEEDED;
    }
    if (text[0] == '"') {
        // The name: up to the first quote that is not doubled.
        const char *p = text + 1;
        bool doubled = false;
        for (;;) {
            const auto *quote =
                static_cast<const char *>(std::memchr(p, '"', static_cast<std::size_t>(limit - p)));
            if (quote == nullptr || quote + 1 >= limit) {
                outcome = limit == end && !at_end ? MORE_NEEDED : NOT_A_RECORD;
                break;
            }
            if (quote[1] == '"') {
                doubled = true;
                p = quote + 2;
                continue;
            }
            if (quote == text + 1 || quote[1] != ',') {
                break;
            }
            record->name = text + 1;
            record->name_len = static_cast<std::size_t>(quote - text - 1);
            name_end = quote;
            if (doubled) {
                scratch->clear();
                for (const char *c = text + 1; c < quote; ++c) {
                    scratch->push_back(*c);
                    c += *c == '"' ? 1 : 0;
                }
                record->name = scratch->data();
                record->name_len = scratch->size();
            }
            outcome = parse_rest(quote + 2, limit, at_end || limit != end, memory, record, &after);
            if (outcome == MORE_NEEDED && limit != end) {
                outcome = NOT_A_RECORD;
            }
            break;
        }
    }
    if (outcome == RECORD) {
        *used = static_cast<std::size_t>(after - text);
        // Its own line feed, and any that its name holds.
        *lines = after[-1] == '\n' ? 1 : 0;
        for (const char *c = text + 1; c < name_end; ++c) {
            c = static_cast<const char *>(
                std::memchr(c, '\n', static_cast<std::size_t>(name_end - c)));
            if (c == nullptr) {
                break;
            }
            ++*lines;
        }
        return RECORD;
    }
    if (outcome == MORE_NEEDED) {
        return MORE_NEEDED;
    }
    // No record: the line up to its line feed is passed over.
    const auto *feed = static_cast<const char *>(std::memchr(text, '\n', len));
    if (feed == nullptr && !at_end && len <= MAX_RECORD_BYTES) {
        return MORE_NEEDED;
    }
    *used = feed == nullptr ? len : static_cast<std::size_t>(feed + 1 - text);
    *lines = feed == nullptr ? 0 : 1;
    return NOT_A_RECORD;
}
