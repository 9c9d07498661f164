// The lookup of one entry on Linux (morlith): statx for a plain name, one
// pass over the directory for a pattern.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "directory.h"
#include "lookup.h"
#include "statx_linux.h"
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
    *failure = lookup_failure{action, operand, name_len, error, 0, 0, false};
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
    directory_listing *listing = new_listing();
    if (listing == nullptr) {
        close(dir_fd);
        return outcome_of(ENOMEM, "list", operand, dir_len, failure);
    }
    // No name is empty, so an empty best means none has matched yet.
    char best[NAME_MAX + 1];
    std::size_t best_len = 0;
    list_begin(listing, dir_fd, std::string());
    listed_entry name{};
    while (list_next(listing, &name)) {
        if (name.len <= NAME_MAX && wildcard_match(pattern, name.name, name.len) &&
            (best_len == 0 || std::strcmp(name.name, best) < 0)) {
            std::memcpy(best, name.name, name.len + 1);
            best_len = name.len;
        }
    }
    // A read that failed part of the way through leaves the first name
    // unknown: that is a failure to list the directory, never the first of
    // the names seen so far.
    const int error = list_end(listing);
    free_listing(listing);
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
    // The last component; trailing slashes belong to none.
    std::size_t at = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool any = false;
    for (std::size_t s = 0, e = 0; next_component(operand, len, &at, &s, &e);) {
        start = s;
        end = e;
        any = true;
    }
    if (!any) {
        set_filename(entry, "/", 1);
        return outcome_of(read_attributes(AT_FDCWD, operand, entry), "look up", operand, len,
                          failure);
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
    if (ends_in_separator(operand, len)) {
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
