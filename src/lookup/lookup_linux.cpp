// The lookup on Linux: statx for a plain name, one pass over the directory
// for a pattern.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "directory.h"
#include "lookup.h"
#include "lookup_linux.h"
#include "time_range.h"
#include "wildcard.h"

namespace {

// Reads the attributes of `path` (relative to `dir_fd`) into `entry` and
// returns 0, or the errno value of the failure. A symbolic link is
// followed; one whose target is missing is reported from the link itself,
// so that it still leaves a line in the log.
int read_attributes(int dir_fd, const char *path, file_entry *entry)
{
    struct statx st {};
    if (statx(dir_fd, path, 0, STATX_WANTED, &st) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ELOOP) {
            return error;
        }
        if (statx(dir_fd, path, AT_SYMLINK_NOFOLLOW, STATX_WANTED, &st) != 0) {
            return errno;
        }
        if (!S_ISLNK(st.stx_mode)) {
            return error;
        }
    }
    entry_from_statx(st, entry);
    return 0;
}

// The outcome of a step that failed with `error`: absence, or a failure of
// `action` on the first `name_len` bytes of the operand.
lookup_result outcome_of(int error, const char *action, const char *operand, std::size_t name_len,
                         lookup_failure *failure)
{
    if (error == 0) {
        return ENTRY_FOUND;
    }
    if (means_absence(error)) {
        return ENTRY_ABSENT;
    }
    *failure = lookup_failure{action, operand, name_len, error};
    return LOOKUP_FAILED;
}

bool set_filename(file_entry *entry, const char *name, std::size_t len)
{
    if (len > FILENAME_MAX_BYTES) {
        return false;
    }
    std::memcpy(entry->filename, name, len);
    entry->filename[len] = '\0';
    return true;
}

// Room for the directory entries that one getdents64 call returns. Larger
// buffers save no measurable time, since the kernel's work per entry
// dominates, and would only raise the peak memory of a large scan.
constexpr std::size_t DIRENT_BUFFER_SIZE = std::size_t{32} * 1024;

// The entries that one getdents64 call gives, for the one directory that is
// read at a time.
alignas(dirent64) char buffer[DIRENT_BUFFER_SIZE];

// Finds the name that matches `pattern` and sorts first in byte order, in
// one pass over the directory `dir_path` in constant memory, and reports
// it. `operand` and `dir_len` name the directory and the whole operand in a
// failure.
lookup_result find_in_directory(const char *operand, std::size_t dir_len, const char *dir_path,
                                const wildcard_pattern &pattern, file_entry *entry,
                                lookup_failure *failure)
{
    const int dir_fd = open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        return outcome_of(errno, "list", operand, dir_len, failure);
    }

    // No name is empty, so an empty best means none has matched yet.
    char best[NAME_MAX + 1];
    std::size_t best_len = 0;
    walk_directory dir{};
    dir.handle = dir_fd;
    list_begin(dir, std::string(), &pattern);
    listed_entry name{};
    while (list_next(&name)) {
        if (name.len <= NAME_MAX && (best_len == 0 || std::strcmp(name.name, best) < 0)) {
            std::memcpy(best, name.name, name.len + 1);
            best_len = name.len;
        }
    }
    // A read that failed part of the way through leaves the first name
    // unknown: that is a failure to list the directory, never the first of
    // the names seen so far. An entry removed since the scan is absent.
    const int error = list_end();
    lookup_result result = ENTRY_ABSENT;
    if (error != 0) {
        result = outcome_of(error, "list", operand, dir_len, failure);
    } else if (best_len > 0 && set_filename(entry, best, best_len)) {
        result = outcome_of(read_attributes(dir_fd, best, entry), "look up", operand,
                            std::strlen(operand), failure);
    }
    close(dir_fd);
    return result;
}

} // namespace

void entry_from_statx(const struct statx &st, file_entry *entry)
{
    entry->size = st.stx_size;
    // Without a recorded birth time the column stays empty: the change time
    // is no creation time, however often it is offered as one. A birth time
    // of exactly zero is none either: ext4 gives it for inodes whose
    // creation time was never written (file systems made from a directory
    // tree, older kernels), and nobody made a file at the first instant of
    // 1970.
    const bool born =
        (st.stx_mask & STATX_BTIME) != 0 && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
    entry->created = born ? checked_file_time(st.stx_btime.tv_sec) : NO_TIME;
    entry->updated =
        (st.stx_mask & STATX_MTIME) != 0 ? checked_file_time(st.stx_mtime.tv_sec) : NO_TIME;
    entry->accessed =
        (st.stx_mask & STATX_ATIME) != 0 ? checked_file_time(st.stx_atime.tv_sec) : NO_TIME;
}

lookup_result find_first_entry(const char *operand, file_entry *entry, lookup_failure *failure)
{
    const std::size_t len = std::strlen(operand);
    if (len == 0) {
        return ENTRY_ABSENT;
    }
    std::size_t end = len;
    while (end > 0 && operand[end - 1] == '/') {
        --end;
    }
    if (end == 0) {
        set_filename(entry, "/", 1);
        return outcome_of(read_attributes(AT_FDCWD, operand, entry), "look up", operand, len,
                          failure);
    }
    std::size_t start = end;
    while (start > 0 && operand[start - 1] != '/') {
        --start;
    }
    const wildcard_pattern pattern = prepare_wildcard(operand + start, end - start);
    if (!has_wildcard(pattern)) {
        // No wildcard: the name is looked up directly, without a scan.
        if (!set_filename(entry, pattern.text, pattern.len)) {
            return ENTRY_ABSENT;
        }
        return outcome_of(read_attributes(AT_FDCWD, operand, entry), "look up", operand, len,
                          failure);
    }
    // A pattern names entries of any kind; a trailing slash would ask for
    // directories only, which no pattern can say, so it matches nothing.
    if (end != len) {
        return ENTRY_ABSENT;
    }
    if (start == 0) {
        return find_in_directory(operand, 0, ".", pattern, entry, failure);
    }
    // A directory part that does not fit a path names nothing.
    char dir_path[PATH_MAX];
    if (start >= sizeof dir_path) {
        return ENTRY_ABSENT;
    }
    std::memcpy(dir_path, operand, start);
    dir_path[start] = '\0';
    return find_in_directory(operand, start, dir_path, pattern, entry, failure);
}

// The walk's part on Linux: directories open as descriptors, names looked
// up relative to them with statx, listings read with getdents64 into one
// buffer and matched here.

const char SEPARATOR = '/';
const bool DOT_NAMES_HIDDEN = true;
const bool SYSTEM_MATCHES = false;

bool is_separator(char c)
{
    return c == '/';
}

walk_directory current_directory()
{
    walk_directory dir{};
    dir.handle = AT_FDCWD;
    return dir;
}

namespace {

// Makes `fd` the handle of `dir`, with the device it is on.
int adopt(int fd, walk_directory *dir)
{
    struct stat st {};
    if (fd < 0) {
        return errno;
    }
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    dir->handle = fd;
    dir->device = st.st_dev;
    return 0;
}

int handle_of(const walk_directory &dir)
{
    return static_cast<int>(dir.handle);
}

std::uint64_t device_of(const struct statx &st)
{
    return makedev(st.stx_dev_major, st.stx_dev_minor);
}

// The listing under way: its directory, its filter, the entries that the
// last getdents64 call gave and how far they have been read.
struct listing {
    int fd;
    const wildcard_pattern *filter;
    ssize_t got;
    ssize_t at;
    int error;
};

listing current_listing;

} // namespace

int open_start(const std::string &path, walk_directory *dir)
{
    return adopt(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir);
}

int open_directory(const walk_directory &parent, const std::string & /*path*/, const char *name,
                   bool follow, bool listed, walk_directory *child)
{
    const int flags =
        (listed ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    return adopt(openat(handle_of(parent), *name == '\0' ? "." : name, flags), child);
}

void close_directory(walk_directory *dir)
{
    if (dir->handle >= 0) {
        close(handle_of(*dir));
        dir->handle = -1;
    }
}

int list_begin(const walk_directory &dir, const std::string & /*path*/,
               const wildcard_pattern *filter)
{
    // Each directory is listed once, from the start where it was opened.
    current_listing = listing{handle_of(dir), filter, 0, 0, 0};
    return 0;
}

bool list_next(listed_entry *entry)
{
    listing &list = current_listing;
    for (;;) {
        if (list.at >= list.got) {
            list.got = getdents64(list.fd, buffer, sizeof buffer);
            list.at = 0;
            if (list.got <= 0) {
                list.error = list.got < 0 ? errno : 0;
                return false;
            }
        }
        const auto *d = reinterpret_cast<const dirent64 *>(buffer + list.at);
        list.at += d->d_reclen;
        const std::size_t len = std::strlen(d->d_name);
        if ((len == 1 && d->d_name[0] == '.') ||
            (len == 2 && d->d_name[0] == '.' && d->d_name[1] == '.') ||
            (list.filter != nullptr && !wildcard_match(*list.filter, d->d_name, len))) {
            continue;
        }
        entry->name = d->d_name;
        entry->len = len;
        entry->kind = d->d_type == DT_DIR       ? KIND_DIRECTORY
                      : d->d_type == DT_LNK     ? KIND_LINK
                      : d->d_type == DT_UNKNOWN ? KIND_UNKNOWN
                                                : KIND_OTHER;
        entry->has_size = false;
        return true;
    }
}

int list_end()
{
    return current_listing.error;
}

int look_up(const walk_directory &dir, const std::string & /*path*/, const char *name, bool follow,
            file_entry *entry, entry_identity *identity)
{
    // The kernel fills what is asked for; the record is not cleared first.
    struct statx st;
    const int flags = (*name == '\0' ? AT_EMPTY_PATH : 0) | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(handle_of(dir), name, flags, STATX_WANTED | STATX_NLINK | STATX_INO, &st) != 0) {
        return errno;
    }
    entry_from_statx(st, entry);
    *identity = entry_identity{S_ISDIR(st.stx_mode), device_of(st), st.stx_ino, st.stx_nlink};
    return 0;
}

int size_of(const walk_directory &dir, const std::string & /*path*/, const char *name,
            std::uint64_t *size, entry_identity *identity)
{
    // Called for every file that a count meets: the kernel fills what is
    // asked for, so the record is not cleared first, and only a file with
    // other links needs its device.
    struct statx st;
    if (statx(handle_of(dir), name, AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_SIZE | STATX_NLINK | STATX_INO, &st) != 0) {
        return errno;
    }
    *size = st.stx_size;
    *identity = entry_identity{S_ISDIR(st.stx_mode), st.stx_nlink > 1 ? device_of(st) : 0,
                               st.stx_ino, st.stx_nlink};
    return 0;
}

bool path_before(const std::string &a, const std::string &b)
{
    return a < b;
}
