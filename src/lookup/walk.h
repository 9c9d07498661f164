// The walk: every entry that an operand names or matches, and the files
// that they cover, for morlith-metrics.
//
// The operand is a path in UTF-8 (on Linux, bytes). Its components up to
// the first one that holds a wildcard are taken as given; every component
// from there on is a pattern, matched as find_first_entry matches the last
// one (on Windows without regard to case), and a component that is exactly
// "**" matches zero or more directories (one such component an operand,
// followed by at most 63 others).
//
// A matched entry that is a symbolic link is what it points to, and one
// whose target is missing is not there. The files that an operand covers
// are its matches that are not directories and every entry beneath a
// matched directory that is not one, at any depth, hidden ones included, as
// du counts them: each file once however many hard links it has, no link
// followed beneath a matched directory, no other file system entered. A
// directory that is also the one of a directory above it on the way there
// (a bind mount of an ancestor) is not entered again.
//
// A run that may read past permissions (root, or a capability that reads
// every directory) follows a symbolic link only when the link belongs to
// root or to the owner of what it points to, so that a user who may write
// beneath a watched directory cannot make it name or count another user's
// private files; a link that fails the rule fails the walk.
//
// What a walk leaves out is its caller's choice (walk_options): names to
// exclude, which it neither matches nor counts nor enters, and a depth
// below the operand's fixed part (the components before its first
// wildcard; for a plain operand, the entry it names) that it reads no
// deeper than, as `find FIXED -maxdepth N` does, so that a "**" spans at
// most N - 1 directories and a matched directory counts its files to that
// depth. Neither applies to the operand's fixed part itself.
//
//     operand_walk walk;
//     walk_begin(&walk, operand, options);
//     while (walk_next(&walk)) { ... walk.match ... }
//     if (walk.result == LOOKUP_FAILED) { ... walk.failure ... }
//     walk_end(&walk);   // walk.totals holds the totals
//
// The walk keeps at most a fixed number of directories open, whatever the
// depth of the tree, and its memory grows with the directories still to be
// entered, not with the files it counts.
//
// A walk may list directories on several threads (walk_options' jobs),
// which share the directories still to be listed: each thread lists one
// directory at a time, opened again from the walk's first directory and
// checked to be the one that was found, and a directory is done once
// everything beneath it is, its totals then added to the one above it. The
// matches, the totals and what fails are the same as on one thread; only
// the order in which walk_next gives the matches differs. A walk that
// cannot start its threads walks on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lookup.h"

// Files counted together: how many, their size in bytes and on the disk
// (each file with several hard links once), and the last-write times of
// the oldest and the newest of them (NO_TIME when there is none).
struct walk_totals {
    std::uint64_t files;
    std::uint64_t bytes;
    std::uint64_t allocated;
    std::int64_t oldest;
    std::int64_t newest;
};

// An entry that an operand names or matches.
struct walk_match {
    // The path as the operand spells it: the operand's own leading
    // components as given, then the matched ones as the file system stores
    // them; for a plain name, the operand itself.
    std::string path;
    bool directory;
    // Its size (of no use for a directory) and its times, NO_TIME where the
    // file system records none.
    std::uint64_t size;
    std::int64_t created;
    std::int64_t updated;
    std::int64_t accessed;
    // For a directory, the files beneath it that count in the operand's
    // totals: the whole tree as du counts it, but for files that an earlier
    // part of the walk has counted already (a hard link met before).
    walk_totals totals;
};

// True where the walk learns the blocks a file takes on the disk (Linux);
// elsewhere walk_totals' `allocated` is only the sizes' sum, and no figure
// of disk usage.
extern const bool WALK_COUNTS_BLOCKS;

// No limit to the depth of a walk.
inline constexpr std::size_t WALK_ANY_DEPTH = SIZE_MAX;

struct walk_options {
    // Patterns (as the matcher reads an operand's components) of the names
    // to leave out, matched against each entry's name: a name that begins
    // with '.' is not hidden from them. Null for none.
    const std::vector<std::string> *excludes;
    // The deepest level read below the operand's fixed part.
    std::size_t max_depth;
    // The threads that list directories: 1 for the walk on the caller's
    // own thread, at most WALK_MAX_JOBS.
    std::size_t jobs;
};

// The most threads that a walk lists directories on: each holds two
// directories open at most, beside the walk's first.
inline constexpr std::size_t WALK_MAX_JOBS = 32;

// The walk's own state, out of the caller's sight.
struct walk_state;

struct operand_walk {
    // The entry that walk_next last moved to. A directory is moved to once
    // the walk beneath it is done, with its totals.
    walk_match match;
    // ENTRY_FOUND once something matched, ENTRY_ABSENT while nothing has;
    // LOOKUP_FAILED when the walk stopped at a failure, which `failure`
    // tells (its name stays valid until walk_end).
    lookup_result result;
    lookup_failure failure;
    // The files that the operand covers.
    walk_totals totals;
    walk_state *state;
};

// Starts a walk over what `operand` names or matches, with `options`
// (which must outlast the walk). Out of memory, the walk has failed
// (ENOMEM) at once.
void walk_begin(operand_walk *walk, const char *operand, const walk_options &options);

// Moves to the next entry that the operand names or matches, in no
// particular order, into `walk->match`; false when there is none left or
// the walk failed.
bool walk_next(operand_walk *walk);

// Closes what the walk holds open and frees its state.
void walk_end(operand_walk *walk);

// True when `pattern` is one of names, as walk_options' excludes must be:
// not empty, and without a separator, which no name holds.
bool is_name_pattern(const char *pattern);

// True when the matched path `a` comes before `b` in the order in which an
// operand's matches are reported: byte order where names are bytes (Linux),
// the order of the names without regard to case where the system compares
// them so (Windows).
bool path_before(const std::string &a, const std::string &b);
