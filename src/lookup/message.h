// Messages on standard error that name files. A name comes from the file
// system, where another user may have chosen it: written raw, a line feed
// in it would start a forged message in a cron mail or the journal, and an
// escape sequence would command the terminal. So every name in a message is
// escaped first, and one message stays one line.
#pragma once

#include <cstddef>
#include <string>

#include "lookup.h"

// The most bytes that message_name makes of `len` bytes.
inline constexpr std::size_t message_name_size(std::size_t len)
{
    return 4 * len;
}

// Writes `text` into `out` (at least message_name_size(len) bytes) as a
// message shows it, and returns the length written: control characters
// (below 0x20 and DEL), the C1 controls in UTF-8 (U+0080 to U+009F) and
// every byte that is not part of valid UTF-8 escaped as C does it (\n, \t,
// \r, \x1b, \xff); every other character, a backslash among them, as it is.
// It allocates nothing, so that the logger stays free of the C++
// library's exception machinery, whose start-up would cost every run.
std::size_t message_name(const char *text, std::size_t len, char *out);

// The same as a string, for the programs that allocate as they please;
// inline, so that it stands only in the programs that use it.
inline std::string message_string(const char *text, std::size_t len)
{
    std::string out(message_name_size(len), '\0');
    out.resize(message_name(text, len, out.data()));
    return out;
}

// Writes one line to standard error that names the program, what failed and
// the cause, such as "morlith: cannot list logs/: Permission denied", or
// "morlith-metrics: not following srv/log: a link of user 65534 to a
// directory of user 0".
void report_lookup_failure(const char *program, const lookup_failure &failure);
