// The lookup on Windows: the system's own find-first search, which matches
// wildcards without regard to case and lists entries in its own order.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "directory.h"
#include "lookup.h"
#include "time_range.h"
#include "win32_error.h"

namespace {

// The longest path the wide file functions take, terminator included.
constexpr int WIDE_PATH_CAPACITY = 32768;

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01, and per second.
constexpr std::int64_t TICKS_TO_1970 = 116444736000000000;
constexpr std::int64_t TICKS_PER_SECOND = 10000000;

// A file time as seconds since 1970, the fraction of a second dropped. The
// exact arithmetic gives the instant itself; a round trip through local
// calendar fields could land an hour off inside the repeated hour at the end
// of daylight saving.
std::int64_t seconds_since_1970(const FILETIME &time)
{
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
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

// The errors of a search that mean nothing is there to report: no such
// entry or directory, or an operand that cannot name an entry.
bool search_means_absence(DWORD error)
{
    switch (error) {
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

// Spells `wide` in the code page `code_page` into `narrow` (`capacity`
// bytes): true only when each character has its own spelling there, with no
// look-alike standing in for it (best fit: a fullwidth letter for the
// letter, a division slash for '/') and no default character for one the
// code page lacks, and the spelling reads back as `wide`.
bool spell_exactly(UINT code_page, const wchar_t *wide, char *narrow, int capacity)
{
    static wchar_t back[WIDE_PATH_CAPACITY];
    BOOL used_default = FALSE;
    return WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, -1, narrow, capacity, nullptr,
                               &used_default) != 0 &&
           used_default == FALSE &&
           MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, narrow, -1, back,
                               WIDE_PATH_CAPACITY) != 0 &&
           std::wcscmp(back, wide) == 0;
}

// Fills the size and times of `entry` from what the system gives of a file.
void fill_times(const WIN32_FIND_DATAW &found, file_entry *entry)
{
    entry->size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry->created = seconds_since_1970(found.ftCreationTime);
    entry->updated = seconds_since_1970(found.ftLastWriteTime);
    entry->accessed = seconds_since_1970(found.ftLastAccessTime);
}

// The lookup with the operand and the name in `code_page`: an operand or a
// name that the code page cannot spell exactly counts as nothing matched.
lookup_result find_in_code_page(const char *operand, UINT code_page, file_entry *entry,
                                lookup_failure *failure)
{
    // The operand in the system's wide form.
    static wchar_t wide[WIDE_PATH_CAPACITY];
    static char spelled[4 * WIDE_PATH_CAPACITY];
    // An operand that the code page cannot read, or too long for a path,
    // names no entry; nor does one whose wide form is not what it spells.
    if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, operand, -1, wide,
                            WIDE_PATH_CAPACITY) == 0 ||
        !spell_exactly(code_page, wide, spelled, sizeof spelled) ||
        std::strcmp(spelled, operand) != 0) {
        return ENTRY_ABSENT;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(wide, FindExInfoStandard, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (search_means_absence(error)) {
            return ENTRY_ABSENT;
        }
        *failure =
            lookup_failure{"look up", operand, std::strlen(operand), errno_from_win32(error)};
        return LOOKUP_FAILED;
    }
    FindClose(search);

    // A name that the code page cannot spell exactly would reach the log as
    // another name, with '?' or a look-alike for what is missing; it counts
    // as nothing matched instead.
    if (!spell_exactly(code_page, found.cFileName, entry->filename, FILENAME_MAX_BYTES + 1)) {
        return ENTRY_ABSENT;
    }
    fill_times(found, entry);
    return ENTRY_FOUND;
}

// The errno value of a failed call of the walk: ENOENT for what means that
// nothing is there.
int walk_error(DWORD error)
{
    return search_means_absence(error) ? ENOENT : errno_from_win32(error);
}

// The walk's paths in the system's wide form: `path` followed by `name`, in
// UTF-8, as `wide`; false when it does not fit.
bool to_wide(const std::string &path, const char *name, std::size_t name_len, wchar_t *wide)
{
    std::string joined = path;
    joined.append(name, name_len);
    return MultiByteToWideChar(CP_UTF8, 0, joined.c_str(), -1, wide, WIDE_PATH_CAPACITY) != 0;
}

wchar_t wide_path[WIDE_PATH_CAPACITY];

// 0 when `path` and `name` name a directory, a link to one only where
// `follow` is true; otherwise the errno value (ENOTDIR for something else).
int directory_at(const std::string &path, const char *name, bool follow)
{
    if (!to_wide(path.empty() && *name == '\0' ? "." : path, name, std::strlen(name), wide_path)) {
        return ENAMETOOLONG;
    }
    const DWORD attributes = GetFileAttributesW(wide_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return walk_error(GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    return !follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : 0;
}

// The listing under way: the system's search, the entry it gave last, and
// that entry's name in UTF-8.
struct listing {
    HANDLE search;
    WIN32_FIND_DATAW found;
    bool have_found;
    int error;
    char name[3 * MAX_PATH + 1];
};

listing current_listing;

// What a link points to, as `found` would give it for the target itself; 0
// or the errno value (ENOENT for a link whose target is missing).
int follow_link(const wchar_t *path, WIN32_FIND_DATAW *found)
{
    const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return walk_error(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = GetFileInformationByHandle(file, &info) != FALSE;
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!got) {
        return walk_error(error);
    }
    found->dwFileAttributes = info.dwFileAttributes;
    found->nFileSizeHigh = info.nFileSizeHigh;
    found->nFileSizeLow = info.nFileSizeLow;
    found->ftCreationTime = info.ftCreationTime;
    found->ftLastWriteTime = info.ftLastWriteTime;
    found->ftLastAccessTime = info.ftLastAccessTime;
    return 0;
}

} // namespace

lookup_result find_first_entry(const char *operand, file_entry *entry, lookup_failure *failure)
{
    // File names travel in the code page that the file functions use: the
    // ANSI one, or the OEM one when the process has switched them to it.
    const UINT code_page = AreFileApisANSI() != FALSE ? GetACP() : GetOEMCP();
    return find_in_code_page(operand, code_page, entry, failure);
}

// The walk's part on Windows: the system's calls take whole paths, in the
// wide form of the walk's UTF-8; the system matches a pattern itself,
// without regard to case, and a listing gives each entry's size.

const char SEPARATOR = '\\';
const bool DOT_NAMES_HIDDEN = false;
const bool SYSTEM_MATCHES = true;

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

walk_directory current_directory()
{
    walk_directory dir{};
    dir.handle = -1;
    return dir;
}

int open_start(const std::string &path, walk_directory *dir)
{
    *dir = current_directory();
    return directory_at(path, "", true);
}

int open_directory(const walk_directory & /*parent*/, const std::string &path, const char *name,
                   bool follow, bool /*listed*/, walk_directory *child)
{
    *child = current_directory();
    return directory_at(path, name, follow);
}

void close_directory(walk_directory * /*dir*/)
{
}

int list_begin(const walk_directory & /*dir*/, const std::string &path,
               const wildcard_pattern *filter)
{
    listing &list = current_listing;
    list.have_found = false;
    list.error = 0;
    list.search = INVALID_HANDLE_VALUE;
    const bool fits = filter != nullptr ? to_wide(path, filter->text, filter->len, wide_path)
                                        : to_wide(path, "*", 1, wide_path);
    if (!fits) {
        return ENAMETOOLONG;
    }
    list.search = FindFirstFileExW(wide_path, FindExInfoBasic, &list.found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (list.search == INVALID_HANDLE_VALUE) {
        // No name that matches, or a directory gone since it was opened,
        // is an empty listing.
        const int error = walk_error(GetLastError());
        return error == ENOENT ? 0 : error;
    }
    list.have_found = true;
    return 0;
}

bool list_next(listed_entry *entry)
{
    listing &list = current_listing;
    for (;;) {
        if (!list.have_found) {
            if (list.search == INVALID_HANDLE_VALUE) {
                return false;
            }
            if (FindNextFileW(list.search, &list.found) == FALSE) {
                const DWORD error = GetLastError();
                list.error = error == ERROR_NO_MORE_FILES ? 0 : walk_error(error);
                return false;
            }
        }
        list.have_found = false;
        const wchar_t *name = list.found.cFileName;
        if ((name[0] == L'.' && name[1] == L'\0') ||
            (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0') ||
            WideCharToMultiByte(CP_UTF8, 0, name, -1, list.name, sizeof list.name, nullptr,
                                nullptr) == 0) {
            continue;
        }
        const DWORD attributes = list.found.dwFileAttributes;
        entry->name = list.name;
        entry->len = std::strlen(list.name);
        entry->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? KIND_LINK
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? KIND_DIRECTORY
                                                                       : KIND_OTHER;
        entry->has_size = true;
        entry->size =
            (static_cast<std::uint64_t>(list.found.nFileSizeHigh) << 32) | list.found.nFileSizeLow;
        return true;
    }
}

int list_end()
{
    listing &list = current_listing;
    if (list.search != INVALID_HANDLE_VALUE) {
        FindClose(list.search);
        list.search = INVALID_HANDLE_VALUE;
    }
    return list.error;
}

int look_up(const walk_directory & /*dir*/, const std::string &path, const char *name, bool follow,
            file_entry *entry, entry_identity *identity)
{
    // The directory itself has no trailing separator to be searched for.
    std::string whole = path;
    whole += name;
    while (*name == '\0' && whole.size() > 1 && is_separator(whole.back())) {
        whole.pop_back();
    }
    if (!to_wide(whole.empty() ? std::string(".") : whole, "", 0, wide_path)) {
        return ENAMETOOLONG;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(wide_path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return walk_error(GetLastError());
    }
    FindClose(search);
    if (follow && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const int error = follow_link(wide_path, &found);
        if (error != 0) {
            return error;
        }
    }
    fill_times(found, entry);
    // The name as the file system stores it, which may differ in case.
    if (*name == '\0' || WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, entry->filename,
                                             sizeof entry->filename, nullptr, nullptr) == 0) {
        entry->filename[0] = '\0';
    }
    *identity = entry_identity{(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, 0, 0, 0};
    return 0;
}

int size_of(const walk_directory &dir, const std::string &path, const char *name,
            std::uint64_t *size, entry_identity *identity)
{
    file_entry entry{};
    const int error = look_up(dir, path, name, false, &entry, identity);
    *size = entry.size;
    return error;
}

bool path_before(const std::string &a, const std::string &b)
{
    static wchar_t wide_a[WIDE_PATH_CAPACITY];
    static wchar_t wide_b[WIDE_PATH_CAPACITY];
    if (MultiByteToWideChar(CP_UTF8, 0, a.c_str(), -1, wide_a, WIDE_PATH_CAPACITY) == 0 ||
        MultiByteToWideChar(CP_UTF8, 0, b.c_str(), -1, wide_b, WIDE_PATH_CAPACITY) == 0) {
        return a < b;
    }
    const int order = CompareStringOrdinal(wide_a, -1, wide_b, -1, TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
}
