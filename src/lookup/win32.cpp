#include "win32.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "directory.h"
#include "lookup.h"
#include "time_range.h"

namespace {

// The longest path the wide file functions take, terminator included.
constexpr std::size_t WIDE_PATH_CAPACITY = 32768;

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01, and per second.
constexpr std::int64_t TICKS_TO_1970 = 116444736000000000;
constexpr std::int64_t TICKS_PER_SECOND = 10000000;

} // namespace

// `text` in the system's wide form; false when it is longer than a path.
bool to_wide(const std::string &text, std::wstring *wide)
{
    const int len =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if ((len == 0 && !text.empty()) || static_cast<std::size_t>(len) >= WIDE_PATH_CAPACITY) {
        return false;
    }
    wide->assign(static_cast<std::size_t>(len), L'\0');
    if (len > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide->data(),
                            len);
    }
    return true;
}

// `wide` (`len` units) in UTF-8, a unit without its pair as U+FFFD.
std::string utf8_of(const wchar_t *wide, int len)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, len, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, len, out.data(), n, nullptr, nullptr);
    }
    return out;
}

// A name in UTF-8 in the wide form that the C runtime's file functions take.
std::wstring wide_of(const char *utf8)
{
    const int len = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(len > 0 ? static_cast<std::size_t>(len) : 1, L'\0');
    if (len > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), len);
    }
    out.resize(std::char_traits<wchar_t>::length(out.c_str()));
    return out;
}

// `wide` folded to upper case as the file system compares names, in UTF-8.
std::string folded(const wchar_t *wide, int len)
{
    if (len == 0) {
        return std::string();
    }
    std::wstring upper(static_cast<std::size_t>(len), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide, len, upper.data(), len, nullptr,
                      nullptr, 0) == 0) {
        return utf8_of(wide, len);
    }
    return utf8_of(upper.data(), len);
}

// The errno value of a failed call: ENOENT for what means that nothing is
// there.
int walk_error(DWORD error)
{
    return search_means_absence(error) ? ENOENT : errno_from_win32(error);
}

void info_from_find(const WIN32_FIND_DATAW &found, entry_info *info)
{
    const DWORD attributes = found.dwFileAttributes;
    info->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? KIND_LINK
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? KIND_DIRECTORY
                                                                  : KIND_OTHER;
    info->size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    info->allocated = info->size;
    info->created =
        seconds_since_1970(found.ftCreationTime.dwHighDateTime, found.ftCreationTime.dwLowDateTime);
    info->updated = seconds_since_1970(found.ftLastWriteTime.dwHighDateTime,
                                       found.ftLastWriteTime.dwLowDateTime);
    info->accessed = seconds_since_1970(found.ftLastAccessTime.dwHighDateTime,
                                        found.ftLastAccessTime.dwLowDateTime);
    info->device = 0;
    info->inode = 0;
    info->links = 1;
    info->owner = 0;
}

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
