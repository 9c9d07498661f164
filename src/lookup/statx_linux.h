// What the Linux lookup makes of the attributes that statx gives.
#pragma once

#include <sys/stat.h>

#include "lookup.h"

// The attributes that a record asks statx for.
inline constexpr unsigned STATX_WANTED =
    STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;

// Fills the size and the three times of `entry` from `st`. A time that the
// file system does not give (missing from the mask) becomes NO_TIME, and so
// does a birth time of zero.
void entry_from_statx(const struct statx &st, file_entry *entry);
