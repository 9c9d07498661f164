// The lookup, shared by both programs: the attributes of the entries that an
// operand names or matches. find_first_entry yields the first of them (for
// morlith); the walk (walk.h) yields every one and the files they cover (for
// morlith-metrics). Both tell a failure apart from absence.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// A time the file system did not record, or one that has no local calendar
// form between the years 1970 and 3000.
inline constexpr std::int64_t NO_TIME = -1;

// The longest name that find_first_entry yields, without its terminating
// NUL: what a Windows path of MAX_PATH characters leaves for it.
inline constexpr unsigned FILENAME_MAX_BYTES = 259;

// Room for the longest name of a directory entry in UTF-8 and its NUL: on
// Windows a name of 255 UTF-16 units takes up to three bytes a unit.
inline constexpr unsigned FILENAME_CAPACITY = 3 * 255 + 1;

struct file_entry {
    // The entry's own name, without any directory part, NUL-terminated.
    char filename[FILENAME_CAPACITY];
    // The full size in bytes.
    std::uint64_t size;
    // Seconds since 1970-01-01 00:00:00 UTC, or NO_TIME.
    std::int64_t created;
    std::int64_t accessed;
    std::int64_t updated;
};

// What a lookup came to.
enum lookup_result {
    // The entry was found.
    ENTRY_FOUND,
    // Nothing is there: no such entry or directory, an operand that cannot
    // name an entry, or an entry that vanished while it was looked at.
    ENTRY_ABSENT,
    // The system could not say whether an entry is there (no permission,
    // an I/O error, no file descriptor or memory left), or a link was not
    // followed.
    LOOKUP_FAILED,
};

// Why a lookup failed.
struct lookup_failure {
    // What failed: "list" a directory, or "look up" an entry.
    const char *action;
    // The first `name_len` bytes of `name` name what failed: the directory
    // part of a pattern (none for the current directory), the operand, or a
    // path that a walk reached.
    const char *name;
    std::size_t name_len;
    // The errno value of the cause, or 0 for a symbolic link that was not
    // followed because its owner is neither root nor the owner of what it
    // points to; then the two owners, and what the link points to.
    int error;
    std::uint32_t link_owner;
    std::uint32_t target_owner;
    bool target_is_directory;
};

// Fills `entry` with the first entry that `operand` names or matches and
// returns ENTRY_FOUND. Otherwise the content of `entry` is of no use, and
// for LOOKUP_FAILED `*failure` says why.
lookup_result find_first_entry(const char *operand, file_entry *entry, lookup_failure *failure);

// The errors of a look-up that mean nothing is there: no such entry, a
// component that is no directory (a trailing slash after a file among
// them), a name too long to name anything, a loop of links on the way.
inline bool means_absence(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}
