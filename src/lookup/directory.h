// What the walk needs of the system's directories, one source file per
// platform: a directory opened, its entries listed (one listing at a time),
// an entry looked up. Within the lookup library only.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lookup.h"
#include "wildcard.h"

// True for a byte that separates the components of a path.
bool is_separator(char c);

// The separator that the walk puts between the components it adds, where
// the operand has none of its own.
extern const char SEPARATOR;

// True where names that begin with '.' are hidden: recursion does not enter
// such a directory, as a pattern does not match such a name.
extern const bool DOT_NAMES_HIDDEN;

// True where the system matches a pattern itself (Windows, without regard
// to case), so that a listing must be asked for the names a pattern
// matches; false where a listing's names go through wildcard_match.
extern const bool SYSTEM_MATCHES;

// The current directory, which a relative path starts from.
walk_directory current_directory();

// Opens the directory that `path` names (the current one for an empty path),
// following links, where a walk starts. Returns 0 or the errno value.
int open_start(const std::string &path, walk_directory *dir);

// What a listing tells of an entry's kind.
enum entry_kind {
    KIND_DIRECTORY,
    KIND_LINK,
    KIND_OTHER,
    // The listing does not tell; a look-up does.
    KIND_UNKNOWN,
};

// One entry of a listing: its name (NUL-terminated, valid until the next
// entry), its kind, and, where the listing gives them (Windows), its size.
struct listed_entry {
    const char *name;
    std::size_t len;
    entry_kind kind;
    bool has_size;
    std::uint64_t size;
};

// What a look-up of an entry gives beyond its size and times.
struct entry_identity {
    bool directory;
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t links;
};

// Opens the directory `name` in `parent` (whose path is `path`), or
// `parent` itself for an empty name, following a link only when `follow` is
// true, to be listed or, without `listed`, only to look up names in it;
// fills the handle and device of `child`. Returns 0 or the errno value of
// the failure (ENOTDIR where `name` is no directory).
int open_directory(const walk_directory &parent, const std::string &path, const char *name,
                   bool follow, bool listed, walk_directory *child);

void close_directory(walk_directory *dir);

// Lists the entries of `dir` (whose path is `path`) whose names `filter`
// matches, or all of them without a filter; never "." or "..". A directory
// opened for it is listed once, except where the system matches (a second
// listing there starts a new search). Returns 0 or the errno value of the
// failure.
int list_begin(const walk_directory &dir, const std::string &path, const wildcard_pattern *filter);

// The next entry of the listing; false at its end, or when it failed part
// of the way, which list_end tells.
bool list_next(listed_entry *entry);

// Ends the listing; returns 0, or the errno value of a read that failed.
int list_end();

// Looks up `name` in `dir` (whose path is `path`), or the directory itself
// for an empty name, following a link when `follow` is true: fills `entry`
// (its size and times; on Windows `filename` with the name as stored) and
// `identity`. Returns 0 or the errno value of the failure.
int look_up(const walk_directory &dir, const std::string &path, const char *name, bool follow,
            file_entry *entry, entry_identity *identity);

// Looks up only the size and identity of `name` in `dir`, a link itself
// rather than what it points to: all that a count needs.
int size_of(const walk_directory &dir, const std::string &path, const char *name,
            std::uint64_t *size, entry_identity *identity);

// The errors of a look-up that mean nothing is there: no such entry, a
// component that is no directory (a trailing slash after a file among
// them), a name too long to name anything, a loop of links on the way.
inline bool means_absence(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}
