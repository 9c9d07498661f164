// The directories of the lookup on Windows: the system's calls take whole
// paths, in the wide form of the walk's UTF-8; a listing gives each entry's
// size and times with its name; names match without regard to case, so the
// matcher compares them folded to upper case.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "directory.h"
#include "lookup.h"
#include "walk.h"
#include "wildcard.h"
#include "win32.h"

const char SEPARATOR = '\\';
const bool DOT_NAMES_HIDDEN = false;
const directory_handle CURRENT_DIRECTORY = NO_HANDLE;

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

namespace {

// The longest path the wide file functions take, terminator included.
constexpr std::size_t WIDE_PATH_CAPACITY = 32768;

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

// What the link `path` points to, as a search would give it for the target
// itself; 0 or the errno value (ENOENT for a link whose target is missing).
int follow_link(const std::wstring &path, WIN32_FIND_DATAW *found)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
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

// 0 when `path` and `name` name a directory, a link to one only where
// `follow` is true; otherwise the errno value (ENOTDIR for something else,
// ELOOP for a link that `follow` forbids).
int directory_at(const std::string &path, const char *name, bool follow)
{
    std::wstring wide;
    if (!to_wide(path.empty() && *name == '\0' ? std::string(".") : path + name, &wide)) {
        return ENAMETOOLONG;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return walk_error(GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    return !follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : 0;
}

} // namespace

// The listing under way: the system's search, the entry it gave last, and
// that entry's name in UTF-8, as stored and folded. (Each platform has its
// own, and no program holds both.)
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct directory_listing {
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found;
    bool have_found;
    int error;
    std::string name;
    std::string match;
};

directory_listing *new_listing()
{
    return new (std::nothrow) directory_listing;
}

void free_listing(directory_listing *listing)
{
    delete listing;
}

std::string match_form(const char *text, std::size_t len)
{
    std::wstring wide;
    if (!to_wide(std::string(text, len), &wide)) {
        return std::string(text, len);
    }
    return folded(wide.data(), static_cast<int>(wide.size()));
}

int list_begin(directory_listing *listing, directory_handle /*dir*/, const std::string &path)
{
    listing->have_found = false;
    listing->error = 0;
    listing->search = INVALID_HANDLE_VALUE;
    std::wstring wide;
    if (!to_wide(path + "*", &wide)) {
        return ENAMETOOLONG;
    }
    listing->search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &listing->found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing->search == INVALID_HANDLE_VALUE) {
        // A directory gone since it was opened is an empty listing.
        const int error = walk_error(GetLastError());
        return error == ENOENT ? 0 : error;
    }
    listing->have_found = true;
    return 0;
}

bool list_next(directory_listing *listing, listed_entry *entry)
{
    for (;;) {
        if (!listing->have_found) {
            if (listing->search == INVALID_HANDLE_VALUE) {
                return false;
            }
            if (FindNextFileW(listing->search, &listing->found) == FALSE) {
                const DWORD error = GetLastError();
                listing->error = error == ERROR_NO_MORE_FILES ? 0 : walk_error(error);
                return false;
            }
        }
        listing->have_found = false;
        const wchar_t *name = listing->found.cFileName;
        const int len = static_cast<int>(std::wcslen(name));
        listing->name = utf8_of(name, len);
        if (is_dot_name(listing->name.data(), listing->name.size())) {
            continue;
        }
        listing->match = folded(name, len);
        entry->name = listing->name.c_str();
        entry->len = listing->name.size();
        entry->match_name = listing->match.c_str();
        entry->match_len = listing->match.size();
        entry->has_info = true;
        info_from_find(listing->found, &entry->info);
        entry->kind = entry->info.kind;
        return true;
    }
}

int list_end(directory_listing *listing)
{
    if (listing->search != INVALID_HANDLE_VALUE) {
        FindClose(listing->search);
        listing->search = INVALID_HANDLE_VALUE;
    }
    const int error = listing->error;
    return error == ENOENT ? 0 : error;
}

int open_path(const std::string &path, bool /*listed*/, directory_handle *dir, entry_info *info)
{
    *dir = NO_HANDLE;
    const int error = directory_at(path, "", true);
    if (error != 0) {
        return error;
    }
    *info = entry_info{KIND_DIRECTORY, 0, 0, NO_TIME, NO_TIME, NO_TIME, 0, 0, 1, 0};
    // Its times, where a search can tell them (it cannot for a drive's root).
    look_up(NO_HANDLE, path, "", true, info, nullptr);
    info->kind = KIND_DIRECTORY;
    return 0;
}

int open_directory(directory_handle /*parent*/, const std::string &path, const char *name,
                   bool follow, bool /*listed*/, directory_handle *dir, entry_info *info)
{
    *dir = NO_HANDLE;
    const int error = directory_at(path, name, follow);
    if (error != 0) {
        return error;
    }
    const int looked = look_up(NO_HANDLE, path, name, true, info, nullptr);
    info->kind = KIND_DIRECTORY;
    return looked;
}

void close_directory(directory_handle *dir)
{
    *dir = NO_HANDLE;
}

int look_up(directory_handle /*dir*/, const std::string &path, const char *name, bool follow,
            entry_info *info, std::string *stored)
{
    // The directory itself has no trailing separator to be searched for.
    std::string whole = path;
    whole += name;
    while (*name == '\0' && whole.size() > 1 && is_separator(whole.back())) {
        whole.pop_back();
    }
    std::wstring wide;
    if (!to_wide(whole.empty() ? std::string(".") : whole, &wide)) {
        return ENAMETOOLONG;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return walk_error(GetLastError());
    }
    FindClose(search);
    if (follow && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const int error = follow_link(wide, &found);
        if (error != 0) {
            return error;
        }
    }
    info_from_find(found, info);
    // The name as the file system stores it, which may differ in case.
    if (stored != nullptr && *name != '\0') {
        *stored = utf8_of(found.cFileName, static_cast<int>(std::wcslen(found.cFileName)));
    }
    return 0;
}

bool privileged()
{
    // The owner rule for links is a Linux one: on Windows, making a
    // symbolic link takes a privilege of its own.
    return false;
}

bool path_before(const std::string &a, const std::string &b)
{
    std::wstring wide_a;
    std::wstring wide_b;
    if (!to_wide(a, &wide_a) || !to_wide(b, &wide_b)) {
        return a < b;
    }
    const int order = CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()),
                                           wide_b.c_str(), static_cast<int>(wide_b.size()), TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
}
