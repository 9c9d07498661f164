// The walk over what an operand covers: the operand taken apart into its
// pattern's components, the directories entered one at a time with what is
// still to be entered kept as a list, the matches looked up, and the files
// beneath a matched directory counted. What it needs of the system is in
// directory.h.
#include <cerrno>
#include <cstring>
#include <utility>

#include "directory.h"
#include "lookup.h"

namespace {

bool fail(operand_walk *walk, const char *action, const char *name, std::size_t len, int error)
{
    walk->result = LOOKUP_FAILED;
    walk->failure = lookup_failure{action, name, len, error};
    return false;
}

// Takes the operand apart: its leading components without a wildcard stay
// as the walk's path, as given; each component after them becomes one of
// the pattern's. Returns false when the operand can match nothing or is
// refused.
bool take_apart(operand_walk *walk)
{
    const char *operand = walk->operand;
    const std::size_t len = std::strlen(operand);
    // Where the first component that holds a wildcard begins.
    std::size_t first = len;
    unsigned recursive = 0;
    for (std::size_t start = 0, i = 0; i <= len; ++i) {
        if (i < len && !is_separator(operand[i])) {
            continue;
        }
        if (i > start) {
            const wildcard_pattern pattern = prepare_wildcard(operand + start, i - start);
            if (first == len && has_wildcard(pattern)) {
                first = start;
            }
            if (first != len) {
                const bool is_recursive =
                    pattern.len == 2 && operand[start] == '*' && operand[start + 1] == '*';
                recursive += is_recursive ? 1 : 0;
                walk->components.push_back(walk_component{pattern, is_recursive});
            }
        }
        start = i + 1;
    }
    walk->path.assign(operand, first);
    // A pattern names entries of any kind; a trailing separator would ask
    // for directories only, which no pattern can say, so it matches nothing.
    if (first < len && is_separator(operand[len - 1])) {
        return false;
    }
    // Two "**" could reach one path twice, and count its files twice.
    return recursive < 2 || fail(walk, "look up", operand, len, EINVAL);
}

// Puts a file in the totals, once however many links it has.
void count_file(operand_walk *walk, std::uint64_t size, const entry_identity &identity)
{
    if (identity.links > 1 &&
        !walk->linked_files.insert(walk_file_id{identity.device, identity.inode}).second) {
        return;
    }
    ++walk->files;
    walk->bytes += size;
}

// Lists the directory `dir` of a count, whose path is `path`: puts its
// files in the totals and its subdirectories in the list to be entered.
// Returns 0 or the errno value of the failure.
int count_listing(operand_walk *walk, const walk_directory &dir, const std::string &path)
{
    int error = list_begin(dir, path, nullptr);
    if (error != 0) {
        return error;
    }
    listed_entry entry{};
    while (list_next(&entry)) {
        if (entry.kind == KIND_DIRECTORY) {
            walk->counting_pending.emplace_back(entry.name, entry.len);
            continue;
        }
        std::uint64_t size = entry.size;
        entry_identity identity{};
        if (!entry.has_size || entry.kind == KIND_UNKNOWN) {
            error = size_of(dir, path, entry.name, &size, &identity);
            if (error != 0 && !means_absence(error)) {
                list_end();
                return error;
            }
            if (error != 0) {
                continue;
            }
            if (identity.directory) {
                walk->counting_pending.emplace_back(entry.name, entry.len);
                continue;
            }
        }
        count_file(walk, size, identity);
    }
    return list_end();
}

// Puts the files beneath the matched directory `name` of `parent` in the
// totals, as du counts them: every entry but a directory, at any depth, no
// link followed, no other file system entered.
bool count_tree(operand_walk *walk, const walk_directory &parent, const char *name)
{
    std::string &path = walk->counting_path;
    path = walk->match.path;
    if (!path.empty() && !is_separator(path.back())) {
        path += walk->separator;
    }
    walk_directory top{};
    int error = open_directory(parent, walk->path, name, true, true, &top);
    if (error != 0) {
        // A directory that vanished since it was looked up holds nothing.
        return means_absence(error) || fail(walk, "list", path.c_str(), path.size(), error);
    }
    const std::uint64_t device = top.device;
    std::vector<walk_directory> &stack = walk->counting;
    std::vector<std::string> &names = walk->counting_pending;
    stack.clear();
    names.clear();
    top.path_len = path.size();
    top.pending = 0;
    stack.push_back(top);
    error = count_listing(walk, top, path);
    while (error == 0 && !stack.empty()) {
        walk_directory &dir = stack.back();
        if (names.size() == dir.pending) {
            close_directory(&dir);
            stack.pop_back();
            continue;
        }
        const std::string next = std::move(names.back());
        names.pop_back();
        path.resize(dir.path_len);
        walk_directory child{};
        error = open_directory(dir, path, next.c_str(), false, true, &child);
        path += next;
        path += walk->separator;
        if (error != 0 || child.device != device) {
            if (error == 0) {
                close_directory(&child);
            }
            error = means_absence(error) ? 0 : error;
            continue;
        }
        child.path_len = path.size();
        child.pending = names.size();
        stack.push_back(child);
        error = count_listing(walk, child, path);
    }
    for (walk_directory &dir : stack) {
        close_directory(&dir);
    }
    stack.clear();
    return error == 0 || fail(walk, "list", path.c_str(), path.size(), error);
}

// Adds a candidate of the directory on top of the walk.
void add_candidate(operand_walk *walk, const char *name, std::size_t len, bool covered)
{
    walk->candidates.push_back(walk_candidate{walk->candidate_names.size(), covered});
    walk->candidate_names.append(name, len);
    walk->candidate_names += '\0';
}

// The path of a match: the walk's path to `dir`, and `name` (`len` bytes)
// in it with the spelling that the system gave (`stored`, where it gives
// one), or the directory itself for an empty name.
void spell_match(operand_walk *walk, const walk_directory &dir, const char *name, std::size_t len,
                 const char *stored)
{
    std::string &path = walk->match.path;
    // The matches of one directory share its path; it is copied once.
    if (walk->match_in_directory) {
        path.resize(dir.path_len);
    } else {
        path.assign(walk->path, 0, dir.path_len);
        walk->match_in_directory = true;
    }
    if (len == 0) {
        walk->match_in_directory = false;
        if (path.size() > 1 && is_separator(path.back())) {
            path.pop_back();
        }
        if (path.empty()) {
            path = ".";
        }
        return;
    }
    path.append(name, len);
    if (*stored != '\0') {
        walk->match_in_directory = false;
        std::size_t last = path.size() - len;
        for (std::size_t i = last; i < path.size(); ++i) {
            if (is_separator(path[i])) {
                last = i + 1;
            }
        }
        path.replace(last, std::string::npos, stored);
    }
}

// Looks up the candidate `candidate` of the directory on top of the walk;
// true when it is there, as walk->match, with its files in the totals.
bool report(operand_walk *walk, const walk_candidate &candidate)
{
    const walk_directory &dir = walk->directories.back();
    const char *name = walk->candidate_names.c_str() + candidate.name;
    entry_identity identity{};
    walk->match.entry.filename[0] = '\0';
    const int error = look_up(dir, walk->path, name, true, &walk->match.entry, &identity);
    spell_match(walk, dir, name, std::strlen(name), error == 0 ? walk->match.entry.filename : "");
    if (error != 0) {
        return !means_absence(error) &&
               fail(walk, "look up", walk->match.path.c_str(), walk->match.path.size(), error);
    }
    walk->match.directory = identity.directory;
    walk->result = ENTRY_FOUND;
    if (candidate.covered) {
        return true;
    }
    if (!identity.directory) {
        count_file(walk, walk->match.entry.size, identity);
        return true;
    }
    return count_tree(walk, dir, name);
}

bool could_be_directory(entry_kind kind)
{
    return kind != KIND_OTHER;
}

// Where an entry that the component `index` of the directory `dir`
// matched goes: with the last component it is a candidate, else a
// directory to enter with the next one.
void add_match(operand_walk *walk, const walk_directory &dir, unsigned index, const char *name,
               std::size_t len, entry_kind kind)
{
    if (index + 1 == walk->components.size()) {
        add_candidate(walk, name, len, dir.covered);
    } else if (could_be_directory(kind)) {
        walk->pending.push_back(walk_pending{std::string(name, len), index + 1, dir.covered, true});
    }
}

// True when recursion enters the listed entry: a directory itself, not a
// link to one, and not hidden.
bool recurses_into(const walk_directory &dir, const std::string &path, const listed_entry &entry)
{
    if (DOT_NAMES_HIDDEN && entry.name[0] == '.') {
        return false;
    }
    if (entry.kind != KIND_UNKNOWN) {
        return entry.kind == KIND_DIRECTORY;
    }
    std::uint64_t size = 0;
    entry_identity identity{};
    return size_of(dir, path, entry.name, &size, &identity) == 0 && identity.directory;
}

// Lists the directory on top of the walk: an entry that `matcher` matches
// (none without one) goes on with component `index`, and with `recurse`
// every subdirectory that recursion enters goes on with "**" again.
bool list_into(operand_walk *walk, const wildcard_pattern *matcher, unsigned index, bool recurse)
{
    const walk_directory &dir = walk->directories.back();
    // Where the system matches, only a listing for matches alone is
    // filtered; elsewhere every name goes through the matcher.
    const wildcard_pattern *filter = SYSTEM_MATCHES && !recurse ? matcher : nullptr;
    int error = list_begin(dir, walk->path, filter);
    listed_entry entry{};
    while (error == 0 && list_next(&entry)) {
        if (matcher != nullptr &&
            (filter != nullptr || wildcard_match(*matcher, entry.name, entry.len))) {
            add_match(walk, dir, index, entry.name, entry.len, entry.kind);
        }
        if (recurse && recurses_into(dir, walk->path, entry)) {
            walk->pending.push_back(walk_pending{std::string(entry.name, entry.len), dir.component,
                                                 dir.covered, false});
        }
    }
    error = error != 0 ? error : list_end();
    return error == 0 || fail(walk, "list", walk->path.c_str(), dir.path_len, error);
}

// Lists the directory on top of the walk for its component: what the
// component matches becomes a candidate or a directory to enter; under
// "**" so does every subdirectory, with "**" again.
bool scan(operand_walk *walk)
{
    walk_directory &dir = walk->directories.back();
    const unsigned index = dir.component;
    const walk_component &component = walk->components[index];
    if (!component.recursive) {
        if (!has_wildcard(component.pattern)) {
            // A literal name needs no listing.
            add_match(walk, dir, index, component.pattern.text, component.pattern.len,
                      KIND_UNKNOWN);
            return true;
        }
        return list_into(walk, &component.pattern, index, false);
    }
    if (index + 1 == walk->components.size()) {
        // "**" at the end: the directory itself matches, and the files
        // beneath it are its own from here on.
        add_candidate(walk, "", 0, dir.covered);
        dir.covered = true;
        return list_into(walk, nullptr, 0, true);
    }
    const wildcard_pattern &after = walk->components[index + 1].pattern;
    if (!has_wildcard(after)) {
        add_match(walk, dir, index + 1, after.text, after.len, KIND_UNKNOWN);
        return list_into(walk, nullptr, 0, true);
    }
    if (SYSTEM_MATCHES) {
        return list_into(walk, &after, index + 1, false) && list_into(walk, nullptr, 0, true);
    }
    return list_into(walk, &after, index + 1, true);
}

// Enters the directory last put in the list and lists it.
bool enter(operand_walk *walk)
{
    const walk_pending pending = std::move(walk->pending.back());
    walk->pending.pop_back();
    const walk_directory &parent = walk->directories.back();
    walk->path.resize(parent.path_len);
    const walk_component &component = walk->components[pending.component];
    walk_directory child{};
    const int error =
        open_directory(parent, walk->path, pending.name.c_str(), pending.follow,
                       component.recursive || has_wildcard(component.pattern), &child);
    walk->path += pending.name;
    walk->path += walk->separator;
    walk->match_in_directory = false;
    if (error != 0) {
        return means_absence(error) ||
               fail(walk, "list", walk->path.c_str(), walk->path.size(), error);
    }
    // Beneath a mount point the count of the directory above did not go.
    child.covered = pending.covered && child.device == parent.device;
    child.path_len = walk->path.size();
    child.component = pending.component;
    child.pending = walk->pending.size();
    walk->directories.push_back(child);
    return scan(walk);
}

} // namespace

void walk_begin(operand_walk *walk, const char *operand)
{
    walk->result = ENTRY_ABSENT;
    walk->failure = lookup_failure{};
    walk->files = 0;
    walk->bytes = 0;
    walk->operand = operand;
    // The components that the walk adds are separated as the operand
    // separates its own.
    walk->separator = SEPARATOR;
    for (const char *c = operand; *c != '\0'; ++c) {
        if (is_separator(*c)) {
            walk->separator = *c;
            break;
        }
    }
    walk->components.clear();
    walk->path.clear();
    walk->directories.clear();
    walk->pending.clear();
    walk->candidates.clear();
    walk->candidate_names.clear();
    walk->next_candidate = 0;
    walk->match_in_directory = false;
    walk->linked_files.clear();
    if (*operand == '\0' || !take_apart(walk)) {
        return;
    }
    if (walk->components.empty()) {
        // A plain name is looked up as it is, from the current directory.
        walk->path.clear();
        walk->directories.push_back(current_directory());
        add_candidate(walk, operand, std::strlen(operand), false);
        return;
    }
    walk_directory start{};
    const int error = open_start(walk->path, &start);
    if (error != 0) {
        if (!means_absence(error)) {
            fail(walk, "list", walk->path.c_str(), walk->path.size(), error);
        }
        return;
    }
    start.path_len = walk->path.size();
    walk->directories.push_back(start);
    scan(walk);
}

bool walk_next(operand_walk *walk)
{
    while (walk->result != LOOKUP_FAILED) {
        if (walk->next_candidate < walk->candidates.size()) {
            if (report(walk, walk->candidates[walk->next_candidate++])) {
                return true;
            }
            continue;
        }
        walk->candidates.clear();
        walk->candidate_names.clear();
        walk->next_candidate = 0;
        if (walk->directories.empty()) {
            return false;
        }
        if (walk->pending.size() > walk->directories.back().pending) {
            enter(walk);
            continue;
        }
        close_directory(&walk->directories.back());
        walk->directories.pop_back();
    }
    return false;
}

void walk_end(operand_walk *walk)
{
    for (walk_directory &dir : walk->directories) {
        close_directory(&dir);
    }
    walk->directories.clear();
    walk->pending.clear();
    walk->candidates.clear();
}
