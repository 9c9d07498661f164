// The walk's directories on Linux: descriptors, and names looked up
// relative to them with statx. The listing is in listing_linux.cpp.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "directory.h"
#include "lookup.h"
#include "statx_linux.h"
#include "time_range.h"
#include "walk.h"
#include "wildcard.h"

std::string match_form(const char *text, std::size_t len)
{
    return std::string(text, len);
}

bool path_before(const std::string &a, const std::string &b)
{
    return a < b;
}

const directory_handle CURRENT_DIRECTORY = AT_FDCWD;
const bool WALK_COUNTS_BLOCKS = true;

namespace {

// What the walk asks statx for: the record's attributes, and what its
// totals, its links and its owners need.
constexpr unsigned STATX_WALK = STATX_WANTED | STATX_BLOCKS | STATX_NLINK | STATX_INO | STATX_UID;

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
    // Without a recorded birth time there is none (the change time is no
    // creation time), and a birth time of zero is none either, as the
    // record takes them (entry_from_statx).
    const bool born =
        (st.stx_mask & STATX_BTIME) != 0 && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
    info->kind = kind_of(st.stx_mode);
    info->size = st.stx_size;
    info->allocated = (st.stx_mask & STATX_BLOCKS) != 0 ? st.stx_blocks * 512 : st.stx_size;
    info->created = born ? checked_file_time(st.stx_btime.tv_sec) : NO_TIME;
    info->updated =
        (st.stx_mask & STATX_MTIME) != 0 ? checked_file_time(st.stx_mtime.tv_sec) : NO_TIME;
    info->accessed =
        (st.stx_mask & STATX_ATIME) != 0 ? checked_file_time(st.stx_atime.tv_sec) : NO_TIME;
    // The device tells a directory's cycle and a linked file's identity;
    // a file without other links needs none.
    info->device = info->kind == KIND_DIRECTORY || st.stx_nlink > 1
                       ? makedev(st.stx_dev_major, st.stx_dev_minor)
                       : 0;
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

int reopen_beneath(directory_handle root, const std::string &below, std::uint64_t device,
                   std::uint64_t inode, directory_handle *dir)
{
    // The kernel takes a path of PATH_MAX bytes at most: a longer one is
    // opened a part at a time, each part ending at a separator.
    int at = fd_of(root);
    int fd = -1;
    std::size_t start = 0;
    while (start < below.size() || fd < 0) {
        std::size_t end = below.size();
        if (end - start >= PATH_MAX) {
            end = below.rfind('/', start + PATH_MAX - 2);
            if (end == std::string::npos || end < start) {
                return ENAMETOOLONG;
            }
            ++end;
        }
        const std::string part = start == end ? std::string(".") : below.substr(start, end - start);
        const int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        if (next < 0) {
            return error;
        }
        fd = next;
        at = fd;
        start = end;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
        close(fd);
        return ENOENT;
    }
    *dir = fd;
    return 0;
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

int count_look_up(directory_handle dir, const std::string & /*path*/, const char *name,
                  file_figures *figures)
{
    // Called for every file that a count meets: only what the count needs
    // is asked for, and the kernel fills it without the record cleared.
    struct statx st;
    if (statx(fd_of(dir), name, AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_NLINK | STATX_INO,
              &st) != 0) {
        return errno;
    }
    figures->kind = kind_of(st.stx_mode);
    figures->size = st.stx_size;
    figures->allocated = (st.stx_mask & STATX_BLOCKS) != 0 ? st.stx_blocks * 512 : st.stx_size;
    figures->updated =
        (st.stx_mask & STATX_MTIME) != 0 ? checked_file_time(st.stx_mtime.tv_sec) : NO_TIME;
    figures->links = st.stx_nlink;
    figures->inode = st.stx_ino;
    figures->device = st.stx_nlink > 1 ? makedev(st.stx_dev_major, st.stx_dev_minor) : 0;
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
