// Listing a directory on Linux: getdents64 into a buffer of the listing's
// own, read with no allocation but the listing itself, so that the logger,
// which lists a directory for a pattern, stays small and quick to start.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "directory.h"
#include "wildcard.h"

const char SEPARATOR = '/';
const bool DOT_NAMES_HIDDEN = true;

bool is_separator(char c)
{
    return c == '/';
}

namespace {

// Room for the directory entries that one getdents64 call returns. Larger
// buffers save no measurable time, since the kernel's work per entry
// dominates, and would only raise the peak memory of a large scan.
constexpr std::size_t DIRENT_BUFFER_SIZE = std::size_t{32} * 1024;

} // namespace

// The listing under way: its directory, the entries that the last
// getdents64 call gave and how far they have been read. (Each platform has
// its own, and no program holds both.)
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct directory_listing {
    int fd;
    ssize_t got;
    ssize_t at;
    int error;
    alignas(dirent64) char buffer[DIRENT_BUFFER_SIZE];
};

// Allocated with malloc, not new: the logger, which lists a directory for a
// pattern, stays free of the C++ library's exception machinery.
directory_listing *new_listing()
{
    return static_cast<directory_listing *>(std::malloc(sizeof(directory_listing)));
}

void free_listing(directory_listing *listing)
{
    std::free(listing);
}

int list_begin(directory_listing *listing, directory_handle dir, const std::string & /*path*/)
{
    // Each directory is listed once, from the start where it was opened.
    listing->fd = static_cast<int>(dir);
    listing->got = 0;
    listing->at = 0;
    listing->error = 0;
    return 0;
}

bool list_next(directory_listing *listing, listed_entry *entry)
{
    for (;;) {
        if (listing->at >= listing->got) {
            listing->got = getdents64(listing->fd, listing->buffer, sizeof listing->buffer);
            listing->at = 0;
            if (listing->got <= 0) {
                listing->error = listing->got < 0 ? errno : 0;
                return false;
            }
        }
        const auto *d = reinterpret_cast<const dirent64 *>(listing->buffer + listing->at);
        listing->at += d->d_reclen;
        const std::size_t len = std::strlen(d->d_name);
        if (is_dot_name(d->d_name, len)) {
            continue;
        }
        entry->name = d->d_name;
        entry->len = len;
        entry->match_name = d->d_name;
        entry->match_len = len;
        entry->kind = d->d_type == DT_DIR       ? KIND_DIRECTORY
                      : d->d_type == DT_LNK     ? KIND_LINK
                      : d->d_type == DT_UNKNOWN ? KIND_UNKNOWN
                                                : KIND_OTHER;
        entry->has_info = false;
        return true;
    }
}

int list_end(directory_listing *listing)
{
    // A directory removed while it is listed reads as ENOENT: it has simply
    // vanished, and what it held with it.
    return listing->error == ENOENT ? 0 : listing->error;
}
