// The lookup of one entry on Windows (morlith): the system's own find-first
// search, which matches wildcards without regard to case and lists entries
// in its own order.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "lookup.h"
#include "time_range.h"
#include "win32.h"

namespace {

// The longest path the wide file functions take, terminator included.
constexpr int WIDE_PATH_CAPACITY = 32768;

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
    entry->created =
        seconds_since_1970(found.ftCreationTime.dwHighDateTime, found.ftCreationTime.dwLowDateTime);
    entry->updated = seconds_since_1970(found.ftLastWriteTime.dwHighDateTime,
                                        found.ftLastWriteTime.dwLowDateTime);
    entry->accessed = seconds_since_1970(found.ftLastAccessTime.dwHighDateTime,
                                         found.ftLastAccessTime.dwLowDateTime);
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
        *failure = lookup_failure{
            "look up", operand, std::strlen(operand), errno_from_win32(error), 0, 0, false};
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

} // namespace

lookup_result find_first_entry(const char *operand, file_entry *entry, lookup_failure *failure)
{
    // File names travel in the code page that the file functions use: the
    // ANSI one, or the OEM one when the process has switched them to it.
    const UINT code_page = AreFileApisANSI() != FALSE ? GetACP() : GetOEMCP();
    return find_in_code_page(operand, code_page, entry, failure);
}
