// The directory-entry lookup: turns the operand (a name, or a pattern in its
// last component) into the attributes of one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "wildcard.h"

// A time the file system did not record, or one that has no local calendar
// form between the years 1970 and 3000.
inline constexpr std::int64_t NO_TIME = -1;

// The longest name that find_first_entry yields, without its terminating
// NUL: what a Windows path of MAX_PATH characters leaves for it.
inline constexpr unsigned FILENAME_MAX_BYTES = 259;

// Room for the longest name that find_first_entry_utf8 yields and its NUL:
// on Windows a name of 255 UTF-16 units takes up to three bytes a unit.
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
    // an I/O error, no file descriptor or memory left).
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
    // The errno value of the cause.
    int error;
};

// Fills `entry` with the first entry that `operand` names or matches and
// returns ENTRY_FOUND. Otherwise the content of `entry` is of no use, and
// for LOOKUP_FAILED `*failure` says why.
lookup_result find_first_entry(const char *operand, file_entry *entry, lookup_failure *failure);

// Writes one line to standard error that names the program, what failed and
// the cause, such as "morlith: cannot list logs/: Permission denied".
void report_lookup_failure(const char *program, const lookup_failure &failure);

// The walk: every entry that an operand names or matches, and the files
// that they cover, for morlith-metrics.
//
// The operand is a path in UTF-8 (on Linux, bytes); any of its components
// may be a pattern, matched as find_first_entry matches the last one, and a
// component that is exactly "**" matches zero or more directories (one
// such component an operand). A matched entry that is a symbolic link is
// what it points to, and one whose target is missing is not there. The
// files that an operand covers are its matches that are not directories
// and every entry beneath a matched directory that is not one, at any
// depth, hidden ones included, each file once however many hard links it
// has; recursion (under "**", and beneath a matched directory) follows no
// link to a directory, and the count of a directory's files does not cross
// into another file system.
//
//     operand_walk walk;
//     walk_begin(&walk, operand);
//     while (walk_next(&walk)) { ... walk.match ... }
//     if (walk.result == LOOKUP_FAILED) { ... walk.failure ... }
//     walk_end(&walk);   // walk.files and walk.bytes hold the totals
//
// The walk's memory grows with the directories still to be entered, not
// with the files it counts.

// An entry that an operand names or matches.
struct walk_match {
    // The path as the operand spells it: the operand's own leading
    // components as given, then the matched ones as the file system stores
    // them.
    std::string path;
    bool directory;
    // Its size (no use for a directory) and its times; `filename` is unused.
    file_entry entry;
};

// A directory that a walk has open.
struct walk_directory {
    // The open directory where the system's calls take one (a descriptor
    // on Linux); -1 where they take whole paths (Windows).
    std::intptr_t handle;
    // The length of the walk's path up to this directory, its separator
    // included.
    std::size_t path_len;
    // Its file system.
    std::uint64_t device;
    // The pattern component that its entries are matched against.
    unsigned component;
    // True when the totals already hold its files: it lies beneath a matched
    // directory, in the same file system.
    bool covered;
    // Where its subdirectories still to be entered begin in the walk's list.
    std::size_t pending;
};

// A subdirectory that a walk has still to enter.
struct walk_pending {
    std::string name;
    unsigned component;
    bool covered;
    // False under recursion, which follows no link.
    bool follow;
};

// An entry of the directory last listed that a pattern matched, still to be
// looked up: its name, NUL-terminated at `name` in the walk's list of
// names (an empty name stands for the directory itself).
struct walk_candidate {
    std::size_t name;
    bool covered;
};

// A component of the operand's pattern.
struct walk_component {
    wildcard_pattern pattern;
    // True for "**".
    bool recursive;
};

// A file that has more than one hard link, which the totals hold once.
struct walk_file_id {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const walk_file_id &other) const = default;
};

struct walk_file_id_hash {
    std::size_t operator()(const walk_file_id &id) const
    {
        return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
    }
};

// The state of a walk; all but `match`, `result`, `failure`, `files` and
// `bytes` is the walk's own.
struct operand_walk {
    // The entry that walk_next last moved to.
    walk_match match;
    // ENTRY_FOUND once the walk has ended whole; LOOKUP_FAILED when it
    // stopped at a failure, which `failure` tells.
    lookup_result result;
    lookup_failure failure;
    // The files that the operand covers and their size in bytes.
    std::uint64_t files;
    std::uint64_t bytes;

    const char *operand;
    char separator;
    std::vector<walk_component> components;
    std::string path;
    std::vector<walk_directory> directories;
    std::vector<walk_pending> pending;
    std::vector<walk_candidate> candidates;
    std::string candidate_names;
    std::size_t next_candidate;
    // True while walk.match.path begins with the path of the directory on
    // top of the walk.
    bool match_in_directory;
    std::unordered_set<walk_file_id, walk_file_id_hash> linked_files;
    // The directories of a count, kept here so that each count does not
    // allocate them anew.
    std::vector<walk_directory> counting;
    std::vector<std::string> counting_pending;
    std::string counting_path;
};

// Starts a walk over what `operand` names or matches.
void walk_begin(operand_walk *walk, const char *operand);

// Moves to the next entry that the operand names or matches, in no
// particular order, into `walk->match`; false when there is none left or
// the walk failed. A directory is counted once it is moved to.
bool walk_next(operand_walk *walk);

// Closes what the walk holds open.
void walk_end(operand_walk *walk);

// True when the matched path `a` comes before `b` in the order in which an
// operand's matches are reported: byte order where names are bytes (Linux),
// the order of the names without regard to case where the system compares
// them so (Windows).
bool path_before(const std::string &a, const std::string &b);
