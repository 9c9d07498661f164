// The directories of the lookup on Linux: descriptors, names looked up
// relative to them with statx, listings read with getdents64.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "directory.h"
#include "lookup.h"
#include "statx_linux.h"
#include "walk.h"
#include "wildcard.h"

const char SEPARATOR = '/';
const bool DOT_NAMES_HIDDEN = true;
const directory_handle CURRENT_DIRECTORY = AT_FDCWD;

bool is_separator(char c)
{
    return c == '/';
}

std::string match_form(const char *text, std::size_t len)
{
    return std::string(text, len);
}

bool path_before(const std::string &a, const std::string &b)
{
    return a < b;
}

namespace {

// What the walk asks statx for: the record's attributes, and what its
// totals, its links and its owners need.
constexpr unsigned STATX_WALK = STATX_WANTED | STATX_BLOCKS | STATX_NLINK | STATX_INO | STATX_UID;

// Room for the directory entries that one getdents64 call returns. Larger
// buffers save no measurable time, since the kernel's work per entry
// dominates, and would only raise the peak memory of a large scan.
constexpr std::size_t DIRENT_BUFFER_SIZE = std::size_t{32} * 1024;

int fd_of(directory_handle dir)
{
    return static_cast<int>(dir);
}

entry_kind kind_of(unsigned mode)
{
    return S_ISDIR(mode) ? KIND_DIRECTORY : S_ISLNK(mode) ? KIND_LINK : KIND_OTHER;
}

void info_from_statx(const struct statx &st, entry_info *info)
{
    file_entry entry;
    entry_from_statx(st, &entry);
    info->kind = kind_of(st.stx_mode);
    info->size = st.stx_size;
    info->allocated = (st.stx_mask & STATX_BLOCKS) != 0 ? st.stx_blocks * 512 : st.stx_size;
    info->created = entry.created;
    info->updated = entry.updated;
    info->accessed = entry.accessed;
    info->device = makedev(st.stx_dev_major, st.stx_dev_minor);
    info->inode = st.stx_ino;
    info->links = st.stx_nlink;
    info->owner = st.stx_uid;
}

// Makes the new descriptor `fd` the directory `*dir`, with its attributes.
int adopt(int fd, directory_handle *dir, entry_info *info)
{
    if (fd < 0) {
        return errno;
    }
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_WALK, &st) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    info_from_statx(st, info);
    *dir = fd;
    return 0;
}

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

directory_listing *new_listing()
{
    return new (std::nothrow) directory_listing;
}

void free_listing(directory_listing *listing)
{
    delete listing;
}

int list_begin(directory_listing *listing, directory_handle dir, const std::string & /*path*/)
{
    // Each directory is listed once, from the start where it was opened.
    listing->fd = fd_of(dir);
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

int open_path(const std::string &path, bool listed, directory_handle *dir, entry_info *info)
{
    const int flags = (listed ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
    return adopt(open(path.empty() ? "." : path.c_str(), flags), dir, info);
}

int open_directory(directory_handle parent, const std::string & /*path*/, const char *name,
                   bool follow, bool listed, directory_handle *dir, entry_info *info)
{
    const int flags =
        (listed ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    return adopt(openat(fd_of(parent), name, flags), dir, info);
}

void close_directory(directory_handle *dir)
{
    if (*dir >= 0) {
        close(fd_of(*dir));
        *dir = NO_HANDLE;
    }
}

int look_up(directory_handle dir, const std::string & /*path*/, const char *name, bool follow,
            entry_info *info, std::string * /*stored*/)
{
    // The kernel fills what is asked for; the record is not cleared first.
    struct statx st;
    const int flags = (*name == '\0' ? AT_EMPTY_PATH : 0) | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(fd_of(dir), name, flags, STATX_WALK, &st) != 0) {
        return errno;
    }
    info_from_statx(st, info);
    return 0;
}

bool privileged()
{
    if (geteuid() == 0) {
        return true;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const auto has = [&data](unsigned cap) {
        return (data[cap / 32].effective & (1U << (cap % 32))) != 0;
    };
    return has(CAP_DAC_READ_SEARCH) || has(CAP_DAC_OVERRIDE);
}
