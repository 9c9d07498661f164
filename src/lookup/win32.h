// What the Windows files of the lookup share: the system's error codes as
// the errno values that the C runtime's strerror words (so that both
// platforms name a cause alike), the errors of a search that mean absence,
// file times as seconds, and the walk's names between UTF-8 and the
// system's wide form.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "directory.h"

int errno_from_win32(unsigned long code);

// True for the errors of a search that mean nothing is there to report: no
// such entry or directory, or an operand that cannot name an entry.
bool search_means_absence(unsigned long code);

// A file time (100-nanosecond ticks since 1601, its two halves) as seconds
// since 1970, the fraction of a second dropped, or NO_TIME for none and for
// one outside the years that a record shows.
std::int64_t seconds_since_1970(unsigned long high, unsigned long low);

// `text` in the system's wide form; false when it is longer than a path.
bool to_wide(const std::string &text, std::wstring *wide);

// `wide` (`len` units) in UTF-8, a unit without its pair as U+FFFD.
std::string utf8_of(const wchar_t *wide, int len);

// A name in UTF-8 in the wide form that the C runtime's _wfopen and _wopen
// take, whatever its length (they say themselves when it is too long); an
// invalid sequence becomes U+FFFD, which names no file the user meant.
std::wstring wide_of(const char *utf8);

// `wide` folded to upper case as the file system compares names, in UTF-8.
std::string folded(const wchar_t *wide, int len);

// The errno value of a failed call of the walk: ENOENT for what means that
// nothing is there.
int walk_error(DWORD error);

// What a search tells of an entry, as the walk takes it.
void info_from_find(const WIN32_FIND_DATAW &found, entry_info *info);
