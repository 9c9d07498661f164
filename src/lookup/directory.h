// What the lookup needs of the system's directories, one source file per
// platform (directory_linux.cpp, directory_win32.cpp): a directory opened,
// its entries listed, an entry looked up. Within the lookup library only.
//
// On Linux a directory is an open descriptor, and every name is looked up
// relative to one, so that nobody can redirect a later step by renaming a
// directory on the way. On Windows the system's calls take whole paths, and
// a directory is only its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True for a byte that separates the components of a path.
bool is_separator(char c);

// The separator that the walk puts between the components it adds, where
// the operand has none of its own.
extern const char SEPARATOR;

// True where names that begin with '.' are hidden (Linux): recursion does
// not enter such a directory, as a pattern does not match such a name.
extern const bool DOT_NAMES_HIDDEN;

// `text` in the form that the walk's matcher compares with names: as it
// is on Linux, folded to upper case on Windows, where names match without
// regard to case.
std::string match_form(const char *text, std::size_t len);

// True when the operand `text` (`len` bytes) ends in a separator. A pattern
// names entries of any kind; a trailing separator would ask for
// directories only, which no pattern can say, so such a pattern matches
// nothing.
inline bool ends_in_separator(const char *text, std::size_t len)
{
    return len > 0 && is_separator(text[len - 1]);
}

// The next component of `text` (`len` bytes) at or after `*at`: its start
// and end, past any separators; `*at` moves past it. False when none is left.
inline bool next_component(const char *text, std::size_t len, std::size_t *at, std::size_t *start,
                           std::size_t *end)
{
    std::size_t i = *at;
    while (i < len && is_separator(text[i])) {
        ++i;
    }
    if (i == len) {
        *at = len;
        return false;
    }
    *start = i;
    while (i < len && !is_separator(text[i])) {
        ++i;
    }
    *end = i;
    *at = i;
    return true;
}

// An open directory: a descriptor on Linux (or NO_HANDLE when it is not
// open), always NO_HANDLE on Windows.
using directory_handle = std::intptr_t;
inline constexpr directory_handle NO_HANDLE = -1;

// The directory that relative paths start from.
extern const directory_handle CURRENT_DIRECTORY;

// What an entry is.
enum entry_kind {
    KIND_DIRECTORY,
    KIND_LINK,
    KIND_OTHER,
    // A listing that does not tell; a look-up does.
    KIND_UNKNOWN,
};

// What a look-up tells of an entry.
struct entry_info {
    entry_kind kind;
    // The size in bytes, and the bytes allocated for it on the disk.
    std::uint64_t size;
    std::uint64_t allocated;
    // Seconds since 1970 (UTC), or NO_TIME.
    std::int64_t created;
    std::int64_t updated;
    std::int64_t accessed;
    // Its file system and its number there (0 where the system does not
    // tell them cheaply: Windows), its hard links, and its owner.
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t links;
    std::uint32_t owner;
};

// What a count takes of a file: less than entry_info, since a count looks
// up every file of a tree. The device counts only where there are other
// links.
struct file_figures {
    entry_kind kind;
    std::uint64_t size;
    std::uint64_t allocated;
    std::int64_t updated;
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t links;
};

// One entry of a listing: its name as stored and the form that the matcher
// compares (the same bytes on Linux, folded to upper case on Windows), both
// NUL-terminated and valid until the next entry; its kind; and on Windows,
// where the listing gives them, its attributes.
struct listed_entry {
    const char *name;
    std::size_t len;
    const char *match_name;
    std::size_t match_len;
    entry_kind kind;
    bool has_info;
    entry_info info;
};

// The state of one listing, the platform's own: its buffer and where it is.
// A walk keeps one and lists one directory with it at a time.
struct directory_listing;

// A listing's state, or nullptr when there is no memory for it.
directory_listing *new_listing();
void free_listing(directory_listing *listing);

// Starts listing `dir`, whose path is `path`; returns 0 or the errno value
// of the failure. The listing never yields "." or "..".
int list_begin(directory_listing *listing, directory_handle dir, const std::string &path);

// The next entry of the listing; false at its end, or when it failed part
// of the way, which list_end tells.
bool list_next(directory_listing *listing, listed_entry *entry);

// Ends the listing; returns 0, or the errno value of a read that failed. A
// directory that was removed while it was listed has simply ended.
int list_end(directory_listing *listing);

// Opens `path` as a directory, following links, where a walk starts: the
// current directory for an empty path. `listed` asks for a directory that
// can be listed; without it, one that names can be looked up in. Fills
// `*dir` and `*info`; returns 0 or the errno value (ENOTDIR where it is no
// directory).
int open_path(const std::string &path, bool listed, directory_handle *dir, entry_info *info);

// Opens the directory `name` in `parent` (whose path is `path`, separator
// included), following a link only when `follow` is true, and fills `*dir`
// and `*info` with it. Returns 0 or the errno value (ENOTDIR where `name`
// is no directory, ELOOP where it is a link that `follow` forbids).
int open_directory(directory_handle parent, const std::string &path, const char *name, bool follow,
                   bool listed, directory_handle *dir, entry_info *info);

void close_directory(directory_handle *dir);

// Opens again, for a walk on several threads, the directory whose path
// beneath the walk's first directory `root` is `below` (components that the
// walk added, each followed by a separator), and checks that it is the
// directory (`device`, `inode`) it was when the walk found it: a link put
// on the way since then leads elsewhere and is no such directory. Fills
// `*dir` with a handle that names can be looked up and directories opened
// in; returns 0, ENOENT where the directory has changed or gone, or the
// errno value. On Windows, where a directory is its path, there is nothing
// to open.
int reopen_beneath(directory_handle root, const std::string &below, std::uint64_t device,
                   std::uint64_t inode, directory_handle *dir);

// Looks up `name` in `dir` (whose path is `path`), following a link when
// `follow` is true, and fills `*info`; on Windows also `*stored` with the
// name as the file system stores it. Returns 0 or the errno value.
int look_up(directory_handle dir, const std::string &path, const char *name, bool follow,
            entry_info *info, std::string *stored);

// Looks up what a count needs of `name` in `dir` (whose path is `path`),
// a link itself rather than what it points to; 0 or the errno value.
int count_look_up(directory_handle dir, const std::string &path, const char *name,
                  file_figures *figures);

// True when the process may read past permissions: run as root, or with the
// capability to read and search every directory. Such a run follows a link
// only when its owner is root or the owner of what it points to.
bool privileged();
