#include "win32.h"

#include <windows.h>

#include <cerrno>

#include "lookup.h"
#include "time_range.h"

namespace {

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01, and per second.
constexpr std::int64_t TICKS_TO_1970 = 116444736000000000;
constexpr std::int64_t TICKS_PER_SECOND = 10000000;

} // namespace

int errno_from_win32(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

bool search_means_absence(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
        return true;
    default:
        return false;
    }
}

std::int64_t seconds_since_1970(unsigned long high, unsigned long low)
{
    // The exact arithmetic gives the instant itself; a round trip through
    // local calendar fields could land an hour off inside the repeated hour
    // at the end of daylight saving.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(high) << 32) | low;
    if (ticks == 0 || ticks > static_cast<std::uint64_t>(INT64_MAX)) {
        return NO_TIME;
    }
    const std::int64_t since_1970 = static_cast<std::int64_t>(ticks) - TICKS_TO_1970;
    // Round towards the past, so that a time just before 1970 stays before it.
    std::int64_t seconds = since_1970 / TICKS_PER_SECOND;
    if (since_1970 % TICKS_PER_SECOND < 0) {
        --seconds;
    }
    return checked_file_time(seconds);
}
