// What the Windows files of the lookup share: the system's error codes as
// the errno values that the C runtime's strerror words (so that both
// platforms name a cause alike), the errors of a search that mean absence,
// and file times as seconds.
#pragma once

#include <cstdint>

int errno_from_win32(unsigned long code);

// True for the errors of a search that mean nothing is there to report: no
// such entry or directory, or an operand that cannot name an entry.
bool search_means_absence(unsigned long code);

// A file time (100-nanosecond ticks since 1601, its two halves) as seconds
// since 1970, the fraction of a second dropped, or NO_TIME for none and for
// one outside the years that a record shows.
std::int64_t seconds_since_1970(unsigned long high, unsigned long low);
