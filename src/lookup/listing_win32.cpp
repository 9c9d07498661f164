// Listing a directory on Windows: the system's search over the
// directory's path, which gives each entry's size and times with its name.
// Names match without regard to case, so the listing gives each name
// folded to upper case beside its stored spelling.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "directory.h"
#include "wildcard.h"
#include "win32.h"

const char SEPARATOR = '\\';
const bool DOT_NAMES_HIDDEN = false;

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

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
