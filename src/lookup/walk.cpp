// The walk over what an operand covers, in one descent loop: the operand is
// taken apart into its pattern's components once; the directories the walk
// is in are a stack of frames, and those still to be entered a list; every
// directory is listed once, and its listing both matches the pattern and
// counts the files of a matched tree. What it needs of the system is in
// directory.h.
//
// A directory's entries are matched against a set of the pattern's
// components, not one: beneath a "**" the same directory may be reached
// with several of them still to match (for "**/x/x", a directory named x
// may be the first x or the second), and it is entered once with all of
// them, so that no file beneath it is counted twice.
//
// On several threads the same loop lists one directory at a time in each:
// a directory found is a node that a thread takes from a shared stack,
// lists as the loop on one thread lists its top frame, and leaves its
// subdirectories on the stack as nodes of their own; a node is done once
// its listing and all its subdirectories are, and its totals then flow to
// the node above it, as a frame's do when it is left.
#include "walk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

#include "directory.h"
#include "lookup.h"
#include "wildcard.h"

namespace {

// No "**" in the operand.
constexpr unsigned NO_RECURSION = ~0U;

// The components after a "**" that a set of them can hold.
constexpr unsigned MAX_AFTER_RECURSION = 63;

// The most directories that a walk keeps open at once. Deeper ones are
// closed while the walk is beneath them and opened again on the way back,
// as fts and du do, so that no tree is too deep for the descriptors a
// process has.
constexpr std::size_t OPEN_MAX = 16;

// A set of the pattern's components: base + i for each bit i of mask.
// Before a "**" a set holds one component; from the "**" on, its base is
// the "**".
struct walk_states {
    unsigned base;
    std::uint64_t mask;
};

struct walk_component {
    // The pattern in the form the matcher compares (match_form).
    wildcard_pattern pattern;
    // The component as the operand spells it.
    const char *text;
    std::size_t len;
    // True for "**".
    bool recursive;
};

// A directory that the walk is in.
struct walk_frame {
    // The directory; `closed` where it was closed to keep to OPEN_MAX.
    directory_handle handle;
    bool closed;
    // The walk's path up to this directory, its separator included, and the
    // length of its own name, the last component of that path.
    std::size_t path_len;
    std::size_t name_len;
    std::uint64_t device;
    std::uint64_t inode;
    // The components its entries are matched against.
    walk_states states;
    // True when its files count: it was matched, or it lies beneath a
    // counted directory in the same file system, reached without a link
    // (`inherited`, whose totals go to that directory's).
    bool covered;
    bool inherited;
    // True when it was matched: it is moved to once the walk beneath it is
    // done, with these times and the totals beneath it.
    bool matched;
    // True when it was entered through a symbolic link, so that ".." from
    // it leads elsewhere than the frame below.
    bool via_link;
    // Where its subdirectories still to be entered begin in the walk's list.
    std::size_t pending;
    walk_totals totals;
    std::int64_t created;
    std::int64_t updated;
    std::int64_t accessed;
    // Its depth below the walk's first directory, which is at 0.
    std::size_t depth;
};

// A subdirectory that the walk has still to enter, with its name at
// name_at in the walk's list of names.
struct walk_pending {
    std::size_t name_at;
    std::size_t name_len;
    walk_states states;
    bool counted;
    bool matched;
    bool follow;
    entry_kind kind;
};

// A file that has more than one hard link, which the totals hold once.
struct file_id {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const file_id &other) const = default;
};

struct file_id_hash {
    std::size_t operator()(const file_id &id) const
    {
        return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
    }
};

// A directory of a walk on several threads, from when it is found until it
// and everything beneath it is done.
struct walk_node {
    walk_node *parent;
    // The nodes alive, linked, so that a walk that stops frees them all.
    walk_node *prev_alive;
    walk_node *next_alive;
    // Its own number: a thread that keeps a directory open knows it by it.
    std::uint64_t id;
    // How it was reached, its name, its path (its separator included), and
    // its depth.
    walk_pending how;
    std::string name;
    std::string path;
    std::size_t depth;
    // Once opened: what it is, and how it counts.
    bool opened;
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t created;
    std::int64_t updated;
    std::int64_t accessed;
    bool via_link;
    bool inherited;
    bool covered;
    bool matched;
    // The files beneath it: its own, and its subdirectories' once done.
    walk_totals totals;
    // Its own listing and its subdirectories not yet done.
    std::size_t outstanding;
};

// The matches that a thread hands to the caller at once, and the most
// batches of them that wait for it.
constexpr std::size_t MATCH_BATCH = 256;
constexpr std::size_t BATCHES_WAITING = 4;

// A match in a batch: a walk_match with its path in the batch's text.
struct batched_match {
    std::size_t path_at;
    std::size_t path_len;
    bool directory;
    std::uint64_t size;
    std::int64_t created;
    std::int64_t updated;
    std::int64_t accessed;
    walk_totals totals;
};

// Matches on their way from a thread to the caller, their paths in one
// text, so that a batch costs two allocations however many it holds.
struct match_batch {
    std::string paths;
    std::vector<batched_match> matches;
};

void add_to_batch(match_batch *batch, const walk_match &m)
{
    batch->matches.push_back(batched_match{batch->paths.size(), m.path.size(), m.directory, m.size,
                                           m.created, m.updated, m.accessed, m.totals});
    batch->paths += m.path;
}

} // namespace

// What the threads of a walk share. `mutex` guards the stack of nodes, the
// nodes' counts and totals, the failure and the operand's totals;
// `match_mutex` the matches on their way to the caller and the count of
// threads running; `linked_mutex` the files with other links.
struct walk_shared {
    std::mutex mutex;
    std::condition_variable work;
    std::vector<walk_node *> stack;
    walk_node *alive = nullptr;
    std::uint64_t next_id = 0;
    // The first directory, open for the walk's whole length, and its path.
    directory_handle root = NO_HANDLE;
    std::string root_path;
    bool done = false;
    std::atomic<bool> stop{false};
    bool failed = false;
    lookup_failure failure{};
    std::string failed_name;
    walk_totals totals{};

    std::mutex match_mutex;
    std::condition_variable matches_ready;
    std::condition_variable room;
    std::deque<match_batch> batches;
    std::size_t running = 0;

    std::mutex linked_mutex;
    std::unordered_set<file_id, file_id_hash> linked;

    // The threads, and how many the walk asked for.
    std::vector<std::thread> threads;
    std::size_t jobs = 0;
};

struct walk_state {
    const char *operand;
    std::size_t operand_len;
    char separator;
    // True when links are followed only under the owner rule.
    bool privileged;
    // The patterns of the names to leave out, in the form the matcher
    // compares, and the deepest level to read (walk_options).
    std::vector<std::string> exclude_forms;
    std::vector<wildcard_pattern> excludes;
    std::size_t max_depth;
    // The pattern's components and their texts as the matcher compares them.
    std::string forms;
    std::vector<walk_component> components;
    unsigned recursion;
    // A plain operand (no pattern): found by a look-up, and its match spelled
    // as given (with its last component as stored).
    bool plain;
    std::string spelled;
    // The path of the directory on top, its separator included.
    std::string path;
    std::vector<walk_frame> frames;
    std::vector<walk_pending> pending;
    std::string pending_names;
    // The listing of the directory on top, while it is under way.
    directory_listing *listing;
    bool listing_open;
    // A match found before the first walk_next (a plain file).
    bool have_match;
    // True while walk->match.path begins with the path of the directory on
    // top, so that the matches of one directory copy it once.
    bool match_in_top;
    std::size_t open_handles;
    std::unordered_set<file_id, file_id_hash> linked;
    // A name taken off the list, and the path a failure names.
    std::string name;
    std::string failed;
    // The threads that list directories, and what they share (none for a
    // walk on one thread); the matches that the caller has taken from them
    // and not yet moved to.
    std::size_t jobs;
    walk_shared *shared;
    std::deque<match_batch> taken;
    std::size_t taken_at;
    bool joined;
};

namespace {

walk_totals no_totals()
{
    return walk_totals{0, 0, 0, NO_TIME, NO_TIME};
}

// The earlier and the later of two times, NO_TIME where neither is one:
// a file time is NO_TIME or not negative, so NO_TIME taken without sign is
// later than any, and with its sign earlier than any.
std::int64_t earlier(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(
        std::min(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)));
}

std::int64_t later(std::int64_t a, std::int64_t b)
{
    return std::max(a, b);
}

void add_totals(walk_totals *to, const walk_totals &from)
{
    to->files += from.files;
    to->bytes += from.bytes;
    to->allocated += from.allocated;
    to->oldest = earlier(to->oldest, from.oldest);
    to->newest = later(to->newest, from.newest);
}

bool fail(operand_walk *walk, const char *action, std::string path, int error)
{
    walk_state &s = *walk->state;
    s.failed = std::move(path);
    walk->result = LOOKUP_FAILED;
    walk->failure = lookup_failure{action, s.failed.data(), s.failed.size(), error, 0, 0, false};
    return false;
}

// Fails the walk for want of memory, which is no directory's: it names the
// operand, in room that walk_begin set aside, so that the failure itself
// needs none.
bool fail_for_memory(operand_walk *walk)
{
    walk_state &s = *walk->state;
    s.failed.assign(s.operand, s.operand_len);
    walk->result = LOOKUP_FAILED;
    walk->failure =
        lookup_failure{"look up", s.failed.data(), s.failed.size(), ENOMEM, 0, 0, false};
    return false;
}

bool refuse_link(operand_walk *walk, std::string path, std::uint32_t link_owner,
                 const entry_info &target)
{
    fail(walk, "follow", std::move(path), 0);
    walk->failure.link_owner = link_owner;
    walk->failure.target_owner = target.owner;
    walk->failure.target_is_directory = target.kind == KIND_DIRECTORY;
    return false;
}

bool has_state(const walk_states &states, unsigned component)
{
    return component >= states.base && component - states.base < 64 &&
           (states.mask >> (component - states.base) & 1U) != 0;
}

// Adds `component` to the set of a subdirectory; from the "**" on, sets
// are kept relative to it.
void add_state(const walk_state &s, walk_states *states, unsigned component)
{
    if (states->mask == 0) {
        states->base =
            s.recursion != NO_RECURSION && component >= s.recursion ? s.recursion : component;
    }
    states->mask |= std::uint64_t{1} << (component - states->base);
}

// True when the set is one component without a wildcard: its name is looked
// up, and the directory is not listed for it.
bool literal_only(const walk_state &s, const walk_states &states)
{
    if (states.mask != 1) {
        return false;
    }
    const walk_component &c = s.components[states.base];
    return !c.recursive && !has_wildcard(c.pattern);
}

// True when the set holds a "**" that ends the operand: a directory reached
// with it is matched itself, and so is every directory beneath it.
bool ends_in_recursion(const walk_state &s, const walk_states &states)
{
    return s.recursion != NO_RECURSION && s.recursion + 1 == s.components.size() &&
           has_state(states, s.recursion);
}

// What a count takes of an entry that was looked up whole.
file_figures figures_of(const entry_info &info)
{
    return file_figures{info.kind,   info.size,  info.allocated, info.updated,
                        info.device, info.inode, info.links};
}

// True when the file, which has other links, has been counted before. Out
// of line, so that the count of the many files without other links does
// not pay for the set's code.
[[gnu::noinline]] bool counted_before(walk_state *s, const file_figures &file)
{
    if (s->shared != nullptr) {
        const std::lock_guard<std::mutex> lock(s->shared->linked_mutex);
        return !s->shared->linked.insert(file_id{file.device, file.inode}).second;
    }
    return !s->linked.insert(file_id{file.device, file.inode}).second;
}

// Puts a file in the totals, once however many links it has: in those of
// the counted directory it lies in (which flow to the operand's when the
// walk leaves it), or, for a match of its own, in the operand's. Inline,
// since a count makes it for every file of a tree.
[[gnu::always_inline]] inline void count_file(operand_walk *walk, walk_totals *frame,
                                              const file_figures &file)
{
    if (file.links > 1 && counted_before(walk->state, file)) {
        return;
    }
    walk_totals &to = frame != nullptr ? *frame : walk->totals;
    ++to.files;
    to.bytes += file.size;
    to.allocated += file.allocated;
    to.oldest = earlier(to.oldest, file.updated);
    to.newest = later(to.newest, file.updated);
}

// Closes the lowest open frame but the first (which stays open for the
// walk's whole length) and the top, when more than OPEN_MAX are open.
void keep_to_budget(walk_state *s)
{
    if (s->open_handles <= OPEN_MAX) {
        return;
    }
    for (std::size_t i = 1; i + 1 < s->frames.size(); ++i) {
        walk_frame &f = s->frames[i];
        if (!f.closed) {
            close_directory(&f.handle);
            f.closed = true;
            --s->open_handles;
            return;
        }
    }
}

// Opens the directory `name` in `parent` (whose path is s.path), as
// open_directory does, and for a privileged run follows a link only under
// the owner rule: `*refused` is set, with the link's owner, where it fails
// it. `kind` is what the listing said of it.
int enter_directory(walk_state *s, directory_handle parent, const char *name, entry_kind kind,
                    bool follow, bool listed, directory_handle *dir, entry_info *info,
                    bool *via_link, bool *refused, std::uint32_t *owner)
{
    *refused = false;
    *via_link = follow && kind != KIND_DIRECTORY;
    if (!follow || kind == KIND_DIRECTORY || !s->privileged) {
        return open_directory(parent, s->path, name, follow && kind != KIND_DIRECTORY, listed, dir,
                              info);
    }
    entry_info link{};
    int error = look_up(parent, s->path, name, false, &link, nullptr);
    if (error != 0) {
        return error;
    }
    *via_link = link.kind == KIND_LINK;
    error = open_directory(parent, s->path, name, *via_link, listed, dir, info);
    if (error == 0 && *via_link && link.owner != 0 && link.owner != info->owner) {
        close_directory(dir);
        *refused = true;
        *owner = link.owner;
    }
    return error;
}

// Looks up the entry `name` of `dir`, following a link, for a privileged
// run only under the owner rule (`*refused`, with the link's owner). `*kind`
// is what the listing said of it, and becomes what a look-up learnt of it.
int look_up_followed(walk_state *s, directory_handle dir, const char *name, entry_kind *kind,
                     entry_info *info, std::string *stored, bool *refused, std::uint32_t *owner)
{
    *refused = false;
    if (!s->privileged || *kind == KIND_DIRECTORY || *kind == KIND_OTHER) {
        return look_up(dir, s->path, name, true, info, stored);
    }
    entry_info link{};
    int error = look_up(dir, s->path, name, false, &link, stored);
    if (error == 0) {
        *kind = link.kind;
    }
    if (error != 0 || link.kind != KIND_LINK) {
        *info = link;
        return error;
    }
    error = look_up(dir, s->path, name, true, info, nullptr);
    if (error == 0 && link.owner != 0 && link.owner != info->owner) {
        *refused = true;
        *owner = link.owner;
    }
    return error;
}

// Opens again the directory of frame `i`, closed to keep to OPEN_MAX, from
// the nearest open frame below it, one component at a time, each checked to
// be the directory it was; the ones on the way are closed again at once.
// Returns 0, or the errno value (ENOENT where the tree has changed).
int reopen_by_path(walk_state *s, std::size_t i)
{
    std::size_t k = i;
    while (k > 0 && s->frames[k - 1].closed) {
        --k;
    }
    directory_handle at = s->frames[k - 1].handle;
    for (; k <= i; ++k) {
        const walk_frame &f = s->frames[k];
        const std::string name(s->path, f.path_len - 1 - f.name_len, f.name_len);
        directory_handle next = NO_HANDLE;
        entry_info info{};
        const int error =
            open_directory(at, s->path, name.c_str(), f.via_link, false, &next, &info);
        if (at != s->frames[k - 1].handle) {
            close_directory(&at);
        }
        if (error != 0) {
            return error;
        }
        at = next;
        if (info.device != f.device || info.inode != f.inode) {
            close_directory(&at);
            return ENOENT;
        }
    }
    walk_frame &f = s->frames[i];
    f.handle = at;
    f.closed = false;
    ++s->open_handles;
    return 0;
}

// Gives the frame below the top, which the walk returns to, its directory
// again where it was closed: by ".." from the top where the top lies
// beneath it, else by its path; each time checked to be the directory it
// was. One that has changed or gone is left closed, with nothing more to
// enter: it vanished.
void reopen_below_top(walk_state *s)
{
    const std::size_t i = s->frames.size() - 2;
    walk_frame &f = s->frames[i];
    if (!f.closed) {
        return;
    }
    const walk_frame &top = s->frames.back();
    if (!top.via_link && !top.closed) {
        entry_info info{};
        if (open_directory(top.handle, s->path, "..", false, false, &f.handle, &info) == 0) {
            if (info.device == f.device && info.inode == f.inode) {
                f.closed = false;
                ++s->open_handles;
                keep_to_budget(s);
                return;
            }
            close_directory(&f.handle);
        }
    }
    // The path is still that of the top; the frames below spell theirs.
    if (reopen_by_path(s, i) != 0) {
        s->pending.resize(f.pending);
        s->pending_names.resize(
            s->pending.empty() ? 0 : s->pending.back().name_at + s->pending.back().name_len);
    }
    keep_to_budget(s);
}

// The path of a matched directory `depth` levels below the operand's fixed
// part, whose path the walk keeps as `path` (`len` bytes, the separator
// after it included): without the separator, "." for the current
// directory, or the operand as given.
std::string directory_path(const walk_state &s, std::size_t depth, const char *path,
                           std::size_t len)
{
    if (s.plain && depth == 0) {
        return s.spelled;
    }
    if (len > 1 && is_separator(path[len - 1])) {
        --len;
    }
    return len == 0 ? std::string(".") : std::string(path, len);
}

// Pushes a frame for the directory just opened as `dir`, named `name` (of
// `name_len` bytes, already on s.path), reached as `p` says; false when it
// is the directory of a frame below (a cycle), which is then closed.
bool push_frame(walk_state *s, directory_handle dir, const entry_info &info, std::size_t name_len,
                const walk_pending &p, bool via_link)
{
    const auto same = [&info](const walk_frame &f) {
        return f.inode == info.inode && f.device == info.device;
    };
    if (info.inode != 0 && std::any_of(s->frames.begin(), s->frames.end(), same)) {
        directory_handle closed = dir;
        close_directory(&closed);
        return false;
    }
    walk_frame f{};
    f.handle = dir;
    f.path_len = s->path.size();
    f.name_len = name_len;
    f.device = info.device;
    f.inode = info.inode;
    f.states = p.states;
    f.via_link = via_link;
    f.inherited =
        p.counted && !via_link && !s->frames.empty() && info.device == s->frames.back().device;
    f.matched = p.matched || ends_in_recursion(*s, p.states);
    f.covered = f.inherited || f.matched;
    f.pending = s->pending.size();
    f.totals = no_totals();
    f.created = info.created;
    f.updated = info.updated;
    f.accessed = info.accessed;
    f.depth = s->frames.size();
    s->frames.push_back(f);
    s->match_in_top = false;
    ++s->open_handles;
    keep_to_budget(s);
    return true;
}

bool process_entry(operand_walk *walk, const listed_entry &e);

// Starts on the directory on top: lists it where its states or its count
// ask for that; a literal name alone is looked up without a listing.
bool start_frame(operand_walk *walk)
{
    walk_state &s = *walk->state;
    const walk_frame &f = s.frames.back();
    // The bottom frame is at depth 0, and its entries at depth 1.
    if ((!f.covered && f.states.mask == 0) || f.depth >= s.max_depth) {
        return false;
    }
    if (!f.covered && literal_only(s, f.states)) {
        const walk_component &c = s.components[f.states.base];
        const std::string form(c.pattern.text, c.pattern.len);
        listed_entry e{c.text, c.len, form.c_str(), form.size(), KIND_UNKNOWN, false, {}};
        s.name.assign(c.text, c.len);
        e.name = s.name.c_str();
        return process_entry(walk, e);
    }
    const int error = list_begin(s.listing, f.handle, s.path);
    if (error != 0) {
        if (!means_absence(error)) {
            fail(walk, "list", s.path, error);
        }
        return false;
    }
    s.listing_open = true;
    return false;
}

// Enters the subdirectory last put in the list.
bool enter_next(operand_walk *walk)
{
    walk_state &s = *walk->state;
    const walk_pending p = s.pending.back();
    s.pending.pop_back();
    s.name.assign(s.pending_names, p.name_at, p.name_len);
    s.pending_names.resize(p.name_at);
    const walk_frame &parent = s.frames.back();
    s.path.resize(parent.path_len);
    const bool listed = p.counted || p.matched || !literal_only(s, p.states);
    directory_handle dir = NO_HANDLE;
    entry_info info{};
    bool via_link = false;
    bool refused = false;
    std::uint32_t owner = 0;
    const int error = enter_directory(&s, parent.handle, s.name.c_str(), p.kind, p.follow, listed,
                                      &dir, &info, &via_link, &refused, &owner);
    if (refused) {
        return refuse_link(walk, s.path + s.name, owner, info);
    }
    if (error != 0) {
        // A directory that vanished since it was listed holds nothing.
        return !means_absence(error) && fail(walk, "list", s.path + s.name + s.separator, error);
    }
    const std::size_t parent_len = parent.path_len;
    s.path += s.name;
    s.path += s.separator;
    if (!push_frame(&s, dir, info, p.name_len, p, via_link)) {
        s.path.resize(parent_len);
        return false;
    }
    return start_frame(walk);
}

// Leaves the directory on top, its totals to the one it lies in; true when
// it was matched, as walk->match.
bool pop_frame(operand_walk *walk)
{
    walk_state &s = *walk->state;
    walk_frame f = s.frames.back();
    if (s.frames.size() > 1) {
        reopen_below_top(&s);
    }
    if (!f.closed) {
        close_directory(&s.frames.back().handle);
        --s.open_handles;
    }
    s.match_in_top = false;
    if (f.matched) {
        walk_match &m = walk->match;
        m.path = directory_path(s, f.depth, s.path.data(), f.path_len);
        m.directory = true;
        m.size = 0;
        m.created = f.created;
        m.updated = f.updated;
        m.accessed = f.accessed;
        m.totals = f.totals;
        walk->result = ENTRY_FOUND;
    }
    s.frames.pop_back();
    if (f.inherited) {
        add_totals(&s.frames.back().totals, f.totals);
    } else if (f.covered) {
        add_totals(&walk->totals, f.totals);
    }
    if (!s.frames.empty()) {
        s.path.resize(s.frames.back().path_len);
    }
    return f.matched;
}

// Moves to a matched entry of the directory on top that is not one: the
// path of `name` in it, with `info`.
void report_file(operand_walk *walk, const char *name, std::size_t len, const entry_info &info)
{
    walk_state &s = *walk->state;
    walk_match &m = walk->match;
    if (s.plain) {
        m.path.assign(s.spelled);
    } else {
        if (s.match_in_top) {
            m.path.resize(s.path.size());
        } else {
            m.path.assign(s.path);
            s.match_in_top = true;
        }
        m.path.append(name, len);
    }
    m.directory = false;
    m.size = info.size;
    m.created = info.created;
    m.updated = info.updated;
    m.accessed = info.accessed;
    m.totals = no_totals();
    walk->result = ENTRY_FOUND;
}

// What the sets of components of the directory on top make of the entry
// `e`: `*candidate` when it matches the last component; the components that
// it goes on with as a subdirectory; `*recurse` when a "**" enters it.
void advance(const walk_state &s, const walk_states &states, const listed_entry &e, bool *candidate,
             walk_states *child, bool *recurse)
{
    const unsigned count = static_cast<unsigned>(s.components.size());
    for (std::uint64_t bits = states.mask; bits != 0; bits &= bits - 1) {
        const unsigned j = states.base + static_cast<unsigned>(__builtin_ctzll(bits));
        unsigned next = j;
        if (s.components[j].recursive) {
            *recurse = true;
            next = j + 1;
            if (next == count) {
                continue;
            }
        }
        if (wildcard_match(s.components[next].pattern, e.match_name, e.match_len)) {
            if (next + 1 == count) {
                *candidate = true;
            } else {
                add_state(s, child, next + 1);
            }
        }
    }
}

// Fails the walk at `name` in the directory on top with `error`, but for
// absence; false. Out of line, so that the count's loop stays lean.
[[gnu::noinline]] bool fail_look_up(operand_walk *walk, const char *name, int error)
{
    const walk_state &s = *walk->state;
    return !means_absence(error) && fail(walk, "look up", s.path + name, error);
}

// True when the entry `e` is one the walk leaves out by its name. Out of
// line: a walk without exclusions never calls it.
[[gnu::noinline]] bool excluded(const walk_state &s, const listed_entry &e)
{
    return std::any_of(s.excludes.begin(), s.excludes.end(), [&e](const wildcard_pattern &p) {
        return wildcard_match(p, e.match_name, e.match_len);
    });
}

// Counts the entry `e` of a counted directory with nothing of the pattern
// left to match beneath it, as du does: the loop that most of a tree's
// entries go through, kept lean, with the look-up taken inline (across
// files, by the whole program's optimisation).
[[gnu::flatten]] bool count_entry(operand_walk *walk, walk_frame &f, const listed_entry &e)
{
    walk_state &s = *walk->state;
    if (!s.excludes.empty() && excluded(s, e)) {
        return false;
    }
    entry_kind kind = e.kind;
    file_figures figures;
    if (e.has_info) {
        figures = figures_of(e.info);
    } else if (kind != KIND_DIRECTORY) {
        const int error = count_look_up(f.handle, s.path, e.name, &figures);
        if (error != 0) {
            return fail_look_up(walk, e.name, error);
        }
        kind = figures.kind;
    }
    if (kind == KIND_DIRECTORY) {
        // One whose entries lie past the deepest level is not entered.
        if (f.depth + 1 >= s.max_depth) {
            return false;
        }
        s.pending.push_back(walk_pending{s.pending_names.size(), e.len, walk_states{0, 0}, true,
                                         false, false, KIND_DIRECTORY});
        s.pending_names.append(e.name, e.len);
        return false;
    }
    count_file(walk, &f.totals, figures);
    return false;
}

// Puts the entry `e` of the directory on top where it goes: a subdirectory
// to enter, a file to count, a match to move to (true, as walk->match).
[[gnu::flatten]] bool process_entry(operand_walk *walk, const listed_entry &e)
{
    walk_state &s = *walk->state;
    walk_frame &f = s.frames.back();
    if (!s.excludes.empty() && excluded(s, e)) {
        return false;
    }
    bool candidate = false;
    bool recurse = false;
    walk_states child{0, 0};
    advance(s, f.states, e, &candidate, &child, &recurse);
    if (!candidate && child.mask == 0 && !recurse && !f.covered) {
        return false;
    }
    // What the listing did not tell is looked up: in full for a match, as
    // a count needs it for anything else.
    entry_kind kind = e.kind;
    entry_info info;
    bool have_info = e.has_info;
    file_figures figures{};
    bool have_figures = false;
    if (have_info) {
        info = e.info;
    } else if (kind == KIND_UNKNOWN || (candidate && kind == KIND_OTHER)) {
        const int error = candidate ? look_up(f.handle, s.path, e.name, false, &info, nullptr)
                                    : count_look_up(f.handle, s.path, e.name, &figures);
        if (error != 0) {
            return !means_absence(error) && fail(walk, "look up", s.path + e.name, error);
        }
        have_info = candidate;
        have_figures = !candidate;
        kind = candidate ? info.kind : figures.kind;
    }
    if (kind == KIND_DIRECTORY) {
        if (recurse && !(DOT_NAMES_HIDDEN && e.name[0] == '.')) {
            add_state(s, &child, s.recursion);
        }
        if (candidate || child.mask != 0 || f.covered) {
            s.pending.push_back(walk_pending{s.pending_names.size(), e.len, child, f.covered,
                                             candidate, false, KIND_DIRECTORY});
            s.pending_names.append(e.name, e.len);
        }
        return false;
    }
    if (candidate && kind == KIND_OTHER) {
        // A match that is no link counts once, in the tree it lies in, if
        // any.
        count_file(walk, f.covered ? &f.totals : nullptr, figures_of(info));
        report_file(walk, e.name, e.len, info);
        return true;
    }
    if (f.covered) {
        // A file of a counted tree, a link among them, counts itself, as du
        // counts it.
        if (have_info) {
            figures = figures_of(info);
        } else if (!have_figures) {
            const int error = count_look_up(f.handle, s.path, e.name, &figures);
            if (error != 0) {
                return !means_absence(error) && fail(walk, "look up", s.path + e.name, error);
            }
        }
        count_file(walk, &f.totals, figures);
    }
    if (kind != KIND_LINK || (!candidate && child.mask == 0)) {
        return false;
    }
    // A link that a component matched is what it points to: a directory to
    // enter, or a file that counts on its own.
    entry_info target{};
    bool refused = false;
    std::uint32_t owner = 0;
    entry_kind link_kind = KIND_LINK;
    const int error =
        look_up_followed(&s, f.handle, e.name, &link_kind, &target, nullptr, &refused, &owner);
    if (refused) {
        return refuse_link(walk, s.path + e.name, owner, target);
    }
    if (error != 0) {
        return !means_absence(error) && fail(walk, "look up", s.path + e.name, error);
    }
    if (target.kind == KIND_DIRECTORY) {
        s.pending.push_back(
            walk_pending{s.pending_names.size(), e.len, child, false, candidate, true, KIND_LINK});
        s.pending_names.append(e.name, e.len);
        return false;
    }
    if (!candidate) {
        return false;
    }
    count_file(walk, nullptr, figures_of(target));
    report_file(walk, e.name, e.len, target);
    return true;
}

// Goes on with the listing of the directory on top; true at a match.
bool list_on(operand_walk *walk)
{
    walk_state &s = *walk->state;
    walk_frame &f = s.frames.back();
    listed_entry e{};
    // A counted directory with nothing of the pattern left to match is
    // counted in one loop, which no match interrupts.
    const bool counting = f.states.mask == 0;
    while (list_next(s.listing, &e)) {
        if (counting ? count_entry(walk, f, e) : process_entry(walk, e)) {
            return true;
        }
        if (walk->result == LOOKUP_FAILED) {
            s.listing_open = false;
            list_end(s.listing);
            return false;
        }
    }
    s.listing_open = false;
    const int error = list_end(s.listing);
    if (error != 0) {
        fail(walk, "list", s.path, error);
    }
    return false;
}

// The walk on several threads.

// A thread's own part of a walk on several threads.
struct walk_worker {
    // Its own state, with the walk's settings, and its own record of the
    // match it moved to, its totals outside any counted directory and its
    // failure.
    walk_state state;
    operand_walk walk;
    // The matches it has found and not yet handed over.
    match_batch outbox;
    // The directory it listed last, kept open (and its node's number): the
    // subdirectories it left on the stack are likely its next, and are
    // opened in it without opening it again.
    std::uint64_t kept_id;
    directory_handle kept;
};

void link_alive(walk_shared *sh, walk_node *n)
{
    n->prev_alive = nullptr;
    n->next_alive = sh->alive;
    if (sh->alive != nullptr) {
        sh->alive->prev_alive = n;
    }
    sh->alive = n;
}

void free_node(walk_shared *sh, walk_node *n)
{
    if (n->prev_alive != nullptr) {
        n->prev_alive->next_alive = n->next_alive;
    } else {
        sh->alive = n->next_alive;
    }
    if (n->next_alive != nullptr) {
        n->next_alive->prev_alive = n->prev_alive;
    }
    delete n;
}

// A node for the subdirectory `p`, named `name`, of `parent`; under the
// shared mutex.
walk_node *new_node(walk_shared *sh, const walk_state &s, walk_node *parent, const walk_pending &p,
                    const char *name, std::size_t len)
{
    auto node = std::make_unique<walk_node>();
    node->parent = parent;
    node->id = ++sh->next_id;
    node->how = p;
    node->name.assign(name, len);
    node->path.reserve(parent->path.size() + len + 1);
    node->path = parent->path;
    node->path.append(name, len);
    node->path += s.separator;
    node->depth = parent->depth + 1;
    node->totals = no_totals();
    node->outstanding = 1;
    link_alive(sh, node.get());
    return node.release();
}

// Stops the walk's threads: each ends at its next step, and no thread or
// caller waits for another any more.
void stop_walk(walk_shared *sh)
{
    sh->stop = true;
    {
        const std::lock_guard<std::mutex> lock(sh->mutex);
    }
    sh->work.notify_all();
    {
        const std::lock_guard<std::mutex> lock(sh->match_mutex);
    }
    sh->room.notify_all();
    sh->matches_ready.notify_all();
}

// Hands the matches in `outbox` to the caller, waiting while too many wait
// for it; false once the walk has stopped.
bool hand_over(walk_shared *sh, match_batch *outbox)
{
    if (outbox->matches.empty()) {
        return true;
    }
    std::unique_lock<std::mutex> lock(sh->match_mutex);
    sh->room.wait(lock, [sh] { return sh->batches.size() < BATCHES_WAITING || sh->stop; });
    if (sh->stop) {
        *outbox = match_batch{};
        return false;
    }
    // Only a caller that found none waiting waits, and needs waking.
    const bool wake = sh->batches.empty();
    sh->batches.push_back(std::move(*outbox));
    *outbox = match_batch{};
    lock.unlock();
    if (wake) {
        sh->matches_ready.notify_one();
    }
    return true;
}

// Takes the failure of `w`, the first of the walk's, for the caller; under
// the shared mutex. Its name is copied into room set aside for the
// operand's, and where it is longer and no memory is left, the failure is
// the want of memory, which names the operand.
void note_failure(walk_shared *sh, const walk_state &s, const operand_walk &w)
{
    if (sh->failed) {
        return;
    }
    sh->failed = true;
    sh->failure = w.failure;
    try {
        sh->failed_name.assign(w.failure.name, w.failure.name_len);
    } catch (const std::exception &) {
        sh->failure = lookup_failure{"look up", nullptr, 0, ENOMEM, 0, 0, false};
        sh->failed_name.assign(s.operand, s.operand_len);
    }
}

// One step of the node `n` done: once its listing and its subdirectories
// all are, it is done, its totals go where a frame's go when it is left, a
// matched one goes to `outbox`, and its parent is a step nearer done; under
// the shared mutex.
void complete(const walk_state &s, walk_shared *sh, walk_node *n, match_batch *outbox)
{
    while (n != nullptr && --n->outstanding == 0) {
        walk_node *parent = n->parent;
        if (n->opened && n->matched) {
            walk_match m{};
            m.path = directory_path(s, n->depth, n->path.data(), n->path.size());
            m.directory = true;
            m.size = 0;
            m.created = n->created;
            m.updated = n->updated;
            m.accessed = n->accessed;
            m.totals = n->totals;
            add_to_batch(outbox, m);
        }
        if (parent != nullptr && n->inherited) {
            add_totals(&parent->totals, n->totals);
        } else if (n->covered) {
            add_totals(&sh->totals, n->totals);
        }
        if (parent == nullptr) {
            sh->done = true;
        }
        free_node(sh, n);
        n = parent;
    }
}

// Opens the node `n` on the worker `wk` from its parent, which is opened
// again from the walk's first directory unless the worker has it open, as
// enter_next opens a subdirectory; false where it is not to be listed (it
// vanished, is a directory above it again, or failed the walk).
bool open_node(walk_worker *wk, walk_node *n, directory_handle *dir)
{
    walk_state &s = wk->state;
    operand_walk *w = &wk->walk;
    walk_shared *sh = s.shared;
    walk_node *p = n->parent;
    directory_handle parent = sh->root;
    if (p->parent != nullptr) {
        if (wk->kept_id != p->id) {
            close_directory(&wk->kept);
            wk->kept_id = 0;
            const int error = reopen_beneath(sh->root, p->path.substr(sh->root_path.size()),
                                             p->device, p->inode, &wk->kept);
            if (error != 0) {
                return !means_absence(error) && fail(w, "list", p->path, error);
            }
            wk->kept_id = p->id;
        }
        parent = wk->kept;
    }
    s.path = p->path;
    const bool listed = n->how.counted || n->how.matched || !literal_only(s, n->how.states);
    entry_info info{};
    bool via_link = false;
    bool refused = false;
    std::uint32_t owner = 0;
    const int error = enter_directory(&s, parent, n->name.c_str(), n->how.kind, n->how.follow,
                                      listed, dir, &info, &via_link, &refused, &owner);
    if (refused) {
        return refuse_link(w, s.path + n->name, owner, info);
    }
    if (error != 0) {
        return !means_absence(error) && fail(w, "list", s.path + n->name + s.separator, error);
    }
    for (const walk_node *a = p; a != nullptr; a = a->parent) {
        if (info.inode != 0 && a->inode == info.inode && a->device == info.device) {
            close_directory(dir);
            return false;
        }
    }
    n->opened = true;
    n->device = info.device;
    n->inode = info.inode;
    n->created = info.created;
    n->updated = info.updated;
    n->accessed = info.accessed;
    n->via_link = via_link;
    n->inherited = n->how.counted && !via_link && info.device == p->device;
    n->matched = n->how.matched || ends_in_recursion(s, n->how.states);
    n->covered = n->inherited || n->matched;
    return true;
}

// Lists the node `n` on the worker `wk` as the loop on one thread lists
// its top frame: its subdirectories stay in the worker's list, its files'
// totals in the frame, its matches go to the worker's outbox.
void list_node(walk_worker *wk, walk_node *n)
{
    walk_state &s = wk->state;
    operand_walk *w = &wk->walk;
    walk_shared *sh = s.shared;
    s.frames.clear();
    s.pending.clear();
    s.pending_names.clear();
    s.match_in_top = false;
    directory_handle dir = sh->root;
    if (n->parent != nullptr && !open_node(wk, n, &dir)) {
        return;
    }
    walk_frame f{};
    f.handle = dir;
    f.path_len = n->path.size();
    f.name_len = n->name.size();
    f.device = n->device;
    f.inode = n->inode;
    f.states = n->how.states;
    f.covered = n->covered;
    f.inherited = n->inherited;
    f.matched = n->matched;
    f.via_link = n->via_link;
    f.totals = no_totals();
    f.created = n->created;
    f.updated = n->updated;
    f.accessed = n->accessed;
    f.depth = n->depth;
    s.frames.push_back(f);
    s.path = n->path;
    bool match = start_frame(w);
    for (;;) {
        if (match) {
            add_to_batch(&wk->outbox, w->match);
            if (wk->outbox.matches.size() >= MATCH_BATCH && !hand_over(sh, &wk->outbox)) {
                break;
            }
        }
        if (!s.listing_open || w->result == LOOKUP_FAILED || sh->stop) {
            break;
        }
        match = list_on(w);
    }
    if (s.listing_open) {
        s.listing_open = false;
        list_end(s.listing);
    }
    if (n->parent != nullptr) {
        close_directory(&wk->kept);
        wk->kept = dir;
        wk->kept_id = n->id;
    }
}

// Ends the worker's turn on the node `n`: its subdirectories become nodes
// on the stack, its files' totals its own, and it is a step nearer done; a
// failure stops the walk.
void finish_node(walk_worker *wk, walk_node *n)
{
    walk_state &s = wk->state;
    walk_shared *sh = s.shared;
    const bool failed = wk->walk.result == LOOKUP_FAILED;
    bool done = false;
    {
        const std::lock_guard<std::mutex> lock(sh->mutex);
        if (failed) {
            note_failure(sh, s, wk->walk);
        } else if (!sh->stop) {
            if (!s.frames.empty()) {
                add_totals(&n->totals, s.frames.back().totals);
            }
            for (const walk_pending &p : s.pending) {
                sh->stack.push_back(
                    new_node(sh, s, n, p, s.pending_names.data() + p.name_at, p.name_len));
                ++n->outstanding;
            }
            complete(s, sh, n, &wk->outbox);
            done = sh->done;
        }
    }
    // A thread waits for each subdirectory left on the stack (this one
    // takes the next itself), and all of them for the end.
    if (failed) {
        stop_walk(sh);
    } else if (done) {
        sh->work.notify_all();
    } else {
        for (std::size_t i = 1; i < s.pending.size() && i < sh->jobs; ++i) {
            sh->work.notify_one();
        }
    }
    s.frames.clear();
    s.pending.clear();
    s.pending_names.clear();
}

// A thread of the walk: takes nodes from the stack and lists them until
// the walk is done or stops. Nothing escapes it: out of memory, it fails
// the walk.
void run_worker(const walk_state *walk_settings)
{
    walk_shared *sh = walk_settings->shared;
    walk_worker wk{};
    wk.kept = NO_HANDLE;
    wk.walk.result = ENTRY_ABSENT;
    wk.walk.totals = no_totals();
    wk.walk.state = &wk.state;
    walk_state &s = wk.state;
    bool out_of_memory = false;
    try {
        s.operand = walk_settings->operand;
        s.operand_len = walk_settings->operand_len;
        s.separator = walk_settings->separator;
        s.privileged = walk_settings->privileged;
        s.excludes = walk_settings->excludes;
        s.max_depth = walk_settings->max_depth;
        s.components = walk_settings->components;
        s.recursion = walk_settings->recursion;
        s.plain = walk_settings->plain;
        s.spelled = walk_settings->spelled;
        s.shared = sh;
        s.jobs = 1;
        s.failed.reserve(s.operand_len);
        s.listing = new_listing();
        if (s.listing == nullptr) {
            throw std::bad_alloc();
        }
        for (;;) {
            walk_node *n = nullptr;
            {
                std::unique_lock<std::mutex> lock(sh->mutex);
                sh->work.wait(lock, [sh] { return sh->stop || sh->done || !sh->stack.empty(); });
                if (sh->stop || sh->stack.empty()) {
                    break;
                }
                n = sh->stack.back();
                sh->stack.pop_back();
            }
            list_node(&wk, n);
            finish_node(&wk, n);
            if (wk.outbox.matches.size() >= MATCH_BATCH) {
                hand_over(sh, &wk.outbox);
            }
        }
        hand_over(sh, &wk.outbox);
    } catch (const std::exception &) {
        out_of_memory = true;
        const std::lock_guard<std::mutex> lock(sh->mutex);
        try {
            if (wk.walk.result != LOOKUP_FAILED) {
                fail_for_memory(&wk.walk);
            }
            note_failure(sh, s, wk.walk);
        } catch (const std::exception &) {
            // Not even the operand's name could be copied: the caller names it.
            if (!sh->failed) {
                sh->failed = true;
                sh->failure = lookup_failure{"look up", nullptr, 0, ENOMEM, 0, 0, false};
            }
        }
    }
    if (out_of_memory) {
        stop_walk(sh);
    }
    if (s.listing_open) {
        list_end(s.listing);
    }
    free_listing(s.listing);
    close_directory(&wk.kept);
    {
        const std::lock_guard<std::mutex> lock(sh->mutex);
        add_totals(&sh->totals, wk.walk.totals);
    }
    {
        const std::lock_guard<std::mutex> lock(sh->match_mutex);
        --sh->running;
    }
    sh->matches_ready.notify_all();
}

// Hands the directory on top, the walk's first, to threads that list it and
// everything beneath it; false, with nothing changed, where no thread could
// be started.
bool start_threads(operand_walk *walk)
{
    walk_state &s = *walk->state;
    const walk_frame &f = s.frames.back();
    auto sh = std::make_unique<walk_shared>();
    auto root = std::make_unique<walk_node>();
    root->id = ++sh->next_id;
    root->how = walk_pending{0, 0, f.states, false, f.matched, false, KIND_DIRECTORY};
    root->path = s.path;
    root->opened = true;
    root->device = f.device;
    root->inode = f.inode;
    root->created = f.created;
    root->updated = f.updated;
    root->accessed = f.accessed;
    root->via_link = f.via_link;
    root->covered = f.covered;
    root->matched = f.matched;
    root->totals = no_totals();
    root->outstanding = 1;
    sh->totals = no_totals();
    sh->failed_name.reserve(s.operand_len);
    sh->jobs = s.jobs;
    sh->root = f.handle;
    sh->root_path = s.path;
    sh->stack.push_back(root.get());
    link_alive(sh.get(), root.release());
    s.shared = sh.get();
    for (std::size_t i = 0; i < s.jobs; ++i) {
        {
            const std::lock_guard<std::mutex> lock(sh->match_mutex);
            ++sh->running;
        }
        try {
            sh->threads.emplace_back(run_worker, &s);
        } catch (const std::exception &) {
            const std::lock_guard<std::mutex> lock(sh->match_mutex);
            --sh->running;
            break;
        }
    }
    if (sh->threads.empty()) {
        free_node(sh.get(), sh->alive);
        s.shared = nullptr;
        return false;
    }
    // The first directory is the threads' now, and closed at walk_end. The
    // shared state is walk_end's to free, through s.shared, which the threads
    // already read: it must not be written again while they run.
    s.frames.pop_back();
    --s.open_handles;
    static_cast<void>(sh.release());
    return true;
}

// Starts on the walk's first directory: on threads where the walk has
// several and can start them, else on this one.
void start_walk(operand_walk *walk)
{
    walk_state &s = *walk->state;
    if (s.jobs > 1 && s.frames.size() == 1 && start_threads(walk)) {
        return;
    }
    start_frame(walk);
}

// Waits for the threads to end, and takes the walk's outcome from them.
void join_threads(operand_walk *walk)
{
    walk_state &s = *walk->state;
    walk_shared *sh = s.shared;
    for (std::thread &t : sh->threads) {
        t.join();
    }
    sh->threads.clear();
    s.joined = true;
    s.taken.clear();
    s.taken_at = 0;
    if (sh->failed) {
        s.failed =
            sh->failed_name.empty() ? std::string(s.operand, s.operand_len) : sh->failed_name;
        walk->result = LOOKUP_FAILED;
        walk->failure = sh->failure;
        walk->failure.name = s.failed.data();
        walk->failure.name_len = s.failed.size();
    }
    add_totals(&walk->totals, sh->totals);
}

// walk_next for a walk on threads: the next match that they handed over.
bool next_from_threads(operand_walk *walk)
{
    walk_state &s = *walk->state;
    walk_shared *sh = s.shared;
    if (s.joined) {
        return false;
    }
    if (!s.taken.empty() && s.taken_at == s.taken.front().matches.size()) {
        s.taken.pop_front();
        s.taken_at = 0;
    }
    if (s.taken.empty() && !sh->stop) {
        std::unique_lock<std::mutex> lock(sh->match_mutex);
        sh->matches_ready.wait(lock, [sh] { return !sh->batches.empty() || sh->running == 0; });
        s.taken.swap(sh->batches);
        lock.unlock();
        sh->room.notify_all();
    }
    if (s.taken.empty() || sh->stop) {
        join_threads(walk);
        return false;
    }
    const match_batch &batch = s.taken.front();
    const batched_match &b = batch.matches[s.taken_at++];
    walk_match &m = walk->match;
    m.path.assign(batch.paths, b.path_at, b.path_len);
    m.directory = b.directory;
    m.size = b.size;
    m.created = b.created;
    m.updated = b.updated;
    m.accessed = b.accessed;
    m.totals = b.totals;
    walk->result = ENTRY_FOUND;
    return true;
}

// Stops the walk's threads, if it has any still running, and frees what
// they shared.
void end_threads(operand_walk *walk)
{
    walk_state &s = *walk->state;
    walk_shared *sh = s.shared;
    if (!s.joined) {
        stop_walk(sh);
        for (std::thread &t : sh->threads) {
            t.join();
        }
    }
    while (sh->alive != nullptr) {
        free_node(sh, sh->alive);
    }
    close_directory(&sh->root);
    delete sh;
    s.shared = nullptr;
}

// Opens the directory that the operand's first `len` bytes name, where a
// walk starts. A privileged run takes it one component at a time, each link
// on the way under the owner rule (a refusal fails the walk).
int open_start(operand_walk *walk, std::size_t len, bool listed, directory_handle *dir,
               entry_info *info)
{
    walk_state &s = *walk->state;
    s.path.assign(s.operand, len);
    if (!s.privileged) {
        return open_path(s.path, listed, dir, info);
    }
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t at = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    while (next_component(s.operand, len, &at, &start, &end)) {
        parts.emplace_back(start, end);
    }
    const bool absolute = len > 0 && is_separator(s.operand[0]);
    int error =
        open_path(std::string(absolute ? 1 : 0, s.operand[0]), listed && parts.empty(), dir, info);
    for (std::size_t k = 0; k < parts.size() && error == 0; ++k) {
        const std::string name(s.operand + parts[k].first, parts[k].second - parts[k].first);
        s.path.assign(s.operand, parts[k].first);
        directory_handle next = NO_HANDLE;
        bool via_link = false;
        bool refused = false;
        std::uint32_t owner = 0;
        error = enter_directory(&s, *dir, name.c_str(), KIND_UNKNOWN, true,
                                listed && k + 1 == parts.size(), &next, info, &via_link, &refused,
                                &owner);
        close_directory(dir);
        *dir = next;
        if (refused) {
            refuse_link(walk, std::string(s.operand, parts[k].second), owner, *info);
            return EPERM;
        }
    }
    s.path.assign(s.operand, len);
    return error;
}

// Starts the walk of a plain operand: its last component is looked up in
// the directory that the rest names; a directory is entered as the
// bottom frame, anything else is the one match.
void begin_plain(operand_walk *walk)
{
    walk_state &s = *walk->state;
    s.plain = true;
    std::size_t at = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t last = s.operand_len;
    std::size_t last_end = s.operand_len;
    while (next_component(s.operand, s.operand_len, &at, &start, &end)) {
        last = start;
        last_end = end;
    }
    directory_handle base = CURRENT_DIRECTORY;
    entry_info info{};
    std::string name(s.operand, s.operand_len);
    if (s.privileged && last < s.operand_len) {
        const int error = open_start(walk, last, false, &base, &info);
        if (walk->result == LOOKUP_FAILED) {
            return;
        }
        if (error != 0) {
            if (!means_absence(error)) {
                fail(walk, "look up", std::string(s.operand, s.operand_len), error);
            }
            return;
        }
        name.assign(s.operand + last, last_end - last);
        s.path.assign(s.operand, last);
    } else {
        s.path.clear();
    }
    std::string stored;
    bool refused = false;
    std::uint32_t owner = 0;
    entry_kind kind = KIND_UNKNOWN;
    int error = look_up_followed(&s, base, name.c_str(), &kind, &info, &stored, &refused, &owner);
    const std::string whole(s.operand, s.operand_len);
    // The name as stored, where the system tells it (Windows: its case).
    s.spelled = whole;
    if (error == 0 && !stored.empty() && last < s.operand_len) {
        s.spelled.replace(last, last_end - last, stored);
    }
    if (refused) {
        refuse_link(walk, whole, owner, info);
    } else if (error != 0) {
        if (!means_absence(error)) {
            fail(walk, "look up", whole, error);
        }
    } else if (info.kind != KIND_DIRECTORY) {
        // A trailing separator asks for a directory.
        if (!ends_in_separator(s.operand, s.operand_len)) {
            count_file(walk, nullptr, figures_of(info));
            report_file(walk, nullptr, 0, info);
            s.have_match = true;
        }
    } else {
        directory_handle dir = NO_HANDLE;
        entry_info dir_info{};
        bool via_link = false;
        error = enter_directory(&s, base, name.c_str(), kind, true, true, &dir, &dir_info,
                                &via_link, &refused, &owner);
        if (refused) {
            refuse_link(walk, whole, owner, dir_info);
        } else if (error != 0) {
            if (!means_absence(error)) {
                fail(walk, "list", whole, error);
            }
        } else {
            s.path = whole;
            if (!ends_in_separator(s.operand, s.operand_len)) {
                s.path += s.separator;
            }
            const walk_pending bottom{0, 0, walk_states{0, 0}, false, true, true, KIND_UNKNOWN};
            push_frame(&s, dir, dir_info, 0, bottom, via_link);
            start_walk(walk);
        }
    }
    if (base != CURRENT_DIRECTORY) {
        close_directory(&base);
    }
}

// Takes the operand apart: its leading components without a wildcard stay
// as the walk's starting path, as given; each component after them becomes
// one of the pattern's. Returns the length of the starting path.
std::size_t take_apart(walk_state *s)
{
    const char *operand = s->operand;
    const std::size_t len = s->operand_len;
    std::size_t first = len;
    std::size_t at = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    struct part {
        std::size_t start;
        std::size_t len;
        std::size_t form_at;
        std::size_t form_len;
    };
    std::vector<part> parts;
    while (next_component(operand, len, &at, &start, &end)) {
        const wildcard_pattern p = prepare_wildcard(operand + start, end - start);
        if (first == len && has_wildcard(p)) {
            first = start;
        }
        // "." in a pattern stays in the same directory.
        if (first == len || (end - start == 1 && operand[start] == '.')) {
            continue;
        }
        const std::string form = match_form(operand + start, end - start);
        parts.push_back(part{start, end - start, s->forms.size(), form.size()});
        s->forms += form;
    }
    for (const part &p : parts) {
        wildcard_pattern pattern = prepare_wildcard(s->forms.data() + p.form_at, p.form_len);
        pattern.hide_dot_names = DOT_NAMES_HIDDEN;
        const bool recursive = p.len == 2 && operand[p.start] == '*' && operand[p.start + 1] == '*';
        if (recursive && s->recursion == NO_RECURSION) {
            s->recursion = static_cast<unsigned>(s->components.size());
        } else if (recursive) {
            // Two "**" could reach one path twice.
            s->recursion = NO_RECURSION - 1;
        }
        s->components.push_back(walk_component{pattern, operand + p.start, p.len, recursive});
    }
    return first;
}

void begin(operand_walk *walk)
{
    walk_state &s = *walk->state;
    const std::size_t first = take_apart(&s);
    const std::size_t len = s.operand_len;
    if (s.recursion == NO_RECURSION - 1 ||
        (s.recursion != NO_RECURSION &&
         s.components.size() - s.recursion > MAX_AFTER_RECURSION + 1)) {
        fail(walk, "look up", std::string(s.operand, len), EINVAL);
        return;
    }
    if (!s.components.empty() && ends_in_separator(s.operand, len)) {
        return;
    }
    s.listing = new_listing();
    if (s.listing == nullptr) {
        fail(walk, "list", std::string(s.operand, first), ENOMEM);
        return;
    }
    if (s.components.empty()) {
        begin_plain(walk);
        return;
    }
    directory_handle dir = NO_HANDLE;
    entry_info info{};
    const int error = open_start(walk, first, true, &dir, &info);
    if (walk->result == LOOKUP_FAILED) {
        return;
    }
    if (error != 0) {
        if (!means_absence(error)) {
            fail(walk, "list", s.path, error);
        }
        return;
    }
    const walk_pending start{0, 0, walk_states{0, 1}, false, false, true, KIND_DIRECTORY};
    push_frame(&s, dir, info, 0, start, false);
    start_walk(walk);
}

} // namespace

void walk_begin(operand_walk *walk, const char *operand, const walk_options &options)
{
    walk->result = ENTRY_ABSENT;
    walk->failure = lookup_failure{};
    walk->totals = no_totals();
    walk->match = walk_match{};
    walk->state = new (std::nothrow) walk_state{};
    if (walk->state == nullptr) {
        walk->result = LOOKUP_FAILED;
        walk->failure =
            lookup_failure{"look up", operand, std::strlen(operand), ENOMEM, 0, 0, false};
        return;
    }
    walk_state &s = *walk->state;
    s.operand = operand;
    s.operand_len = std::strlen(operand);
    s.recursion = NO_RECURSION;
    s.privileged = privileged();
    // The components that the walk adds are separated as the operand
    // separates its own.
    s.separator = SEPARATOR;
    for (std::size_t i = 0; i < s.operand_len; ++i) {
        if (is_separator(operand[i])) {
            s.separator = operand[i];
            break;
        }
    }
    s.max_depth = options.max_depth;
    s.jobs = std::clamp<std::size_t>(options.jobs, 1, WALK_MAX_JOBS);
    if (s.operand_len == 0) {
        return;
    }
    try {
        s.failed.reserve(s.operand_len);
        if (options.excludes != nullptr) {
            // The forms first, whole, so that the patterns point into
            // strings that no longer move.
            for (const std::string &x : *options.excludes) {
                s.exclude_forms.push_back(match_form(x.data(), x.size()));
            }
            for (const std::string &form : s.exclude_forms) {
                wildcard_pattern p = prepare_wildcard(form.data(), form.size());
                p.hide_dot_names = false;
                s.excludes.push_back(p);
            }
        }
        begin(walk);
    } catch (const std::exception &) {
        fail_for_memory(walk);
    }
}

bool walk_next(operand_walk *walk)
{
    walk_state *s = walk->state;
    if (s == nullptr) {
        return false;
    }
    try {
        if (s->shared != nullptr) {
            return next_from_threads(walk);
        }
        for (;;) {
            if (walk->result == LOOKUP_FAILED) {
                return false;
            }
            if (s->have_match) {
                s->have_match = false;
                return true;
            }
            if (s->listing_open) {
                if (list_on(walk)) {
                    return true;
                }
                continue;
            }
            if (s->frames.empty()) {
                return false;
            }
            if (s->pending.size() > s->frames.back().pending) {
                if (enter_next(walk)) {
                    return true;
                }
                continue;
            }
            if (pop_frame(walk)) {
                return true;
            }
        }
    } catch (const std::exception &) {
        // Out of memory the operand fails; the process goes on.
        return fail_for_memory(walk);
    }
}

bool is_name_pattern(const char *pattern)
{
    if (*pattern == '\0') {
        return false;
    }
    for (const char *c = pattern; *c != '\0'; ++c) {
        if (is_separator(*c)) {
            return false;
        }
    }
    return true;
}

void walk_end(operand_walk *walk)
{
    walk_state *s = walk->state;
    if (s == nullptr) {
        return;
    }
    if (s->shared != nullptr) {
        end_threads(walk);
    }
    if (s->listing_open) {
        list_end(s->listing);
    }
    for (walk_frame &f : s->frames) {
        if (!f.closed) {
            close_directory(&f.handle);
        }
    }
    free_listing(s->listing);
    // The name of a failure stays valid for the caller until here.
    delete s;
    walk->state = nullptr;
    walk->failure.name = nullptr;
    walk->failure.name_len = 0;
}
