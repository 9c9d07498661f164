// The walk's directories on Windows: the system's calls take whole paths,
// in the wide form of the walk's UTF-8, and a directory is only its path.
// The listing is in listing_win32.cpp.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "directory.h"
#include "lookup.h"
#include "walk.h"
#include "wildcard.h"
#include "win32.h"

const directory_handle CURRENT_DIRECTORY = NO_HANDLE;
// The system's search tells a file's size and times, not what it takes on
// the disk, which would cost a call more a file.
const bool WALK_COUNTS_BLOCKS = false;

namespace {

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

std::string match_form(const char *text, std::size_t len)
{
    std::wstring wide;
    if (!to_wide(std::string(text, len), &wide)) {
        return std::string(text, len);
    }
    return folded(wide.data(), static_cast<int>(wide.size()));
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

int reopen_beneath(directory_handle /*root*/, const std::string & /*below*/,
                   std::uint64_t /*device*/, std::uint64_t /*inode*/, directory_handle *dir)
{
    *dir = NO_HANDLE;
    return 0;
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

int count_look_up(directory_handle dir, const std::string &path, const char *name,
                  file_figures *figures)
{
    entry_info info{};
    const int error = look_up(dir, path, name, false, &info, nullptr);
    *figures = file_figures{info.kind,   info.size,  info.allocated, info.updated,
                            info.device, info.inode, info.links};
    return error;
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
