// The metrics program's system interface on Linux: the output's directory
// is opened once and everything else is done relative to it, so that nobody
// can redirect a later step by renaming a directory on the way.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "system.h"

namespace {

// The temporary file's name, followed by the process ID of the run that
// made it: a later run removes those whose process has ended. It is short
// whatever the output's name, and never ends in ".prom", so that a
// collector does not read it.
constexpr char TEMP_PREFIX[] = ".morlith-metrics.";

// The most symbolic links followed on the way to the output's directory,
// as the kernel's own limit.
constexpr int MAX_LINKS = 40;

bool fail(output_failure *failure, int error, const std::string &subject)
{
    *failure = output_failure{error, std::string(), subject};
    return false;
}

// True when no user other than root can add, remove or rename entries in
// the directory `dir`.
bool only_root_changes(const struct stat &dir)
{
    return dir.st_uid == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the directory `dir` for a run as root without following a
// symbolic link that a user other than root could have placed: one owned by
// such a user, or one in a directory that such a user may change (unless
// the directory is sticky and the link root's, which only root can then
// replace). Root's own links in root's own directories are followed, as
// anywhere. Returns the descriptor, or -1 with `*failure` filled.
int open_directory_as_root(const std::string &dir, const char *path, output_failure *failure)
{
    const bool absolute = dir[0] == '/';
    std::string rest = dir;
    std::string walked = absolute ? "/" : "";
    int at = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    while (at >= 0 && !rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        struct stat st {};
        struct stat parent {};
        if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || fstat(at, &parent) != 0) {
            fail(failure, errno, walked + name);
            close(at);
            return -1;
        }
        if (!S_ISLNK(st.st_mode)) {
            const int next =
                openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                fail(failure, errno, walked + name);
                close(at);
                return -1;
            }
            close(at);
            at = next;
            walked += name + "/";
            continue;
        }
        if (st.st_uid != 0 || (!only_root_changes(parent) && (parent.st_mode & S_ISVTX) == 0)) {
            *failure = output_failure{
                0,
                walked + name +
                    " is a symbolic link that a user other than root could have placed; name "
                    "the directory it leads to, or one that only root can change",
                path};
            close(at);
            return -1;
        }
        char target[PATH_MAX];
        const ssize_t len = readlinkat(at, name.c_str(), target, sizeof target);
        if (len <= 0 || static_cast<std::size_t>(len) >= sizeof target || ++links > MAX_LINKS) {
            fail(failure, len < 0 ? errno : ELOOP, walked + name);
            close(at);
            return -1;
        }
        std::string expanded(target, static_cast<std::size_t>(len));
        if (!rest.empty()) {
            expanded += '/';
            expanded += rest;
        }
        rest = std::move(expanded);
        if (target[0] == '/') {
            close(at);
            at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            walked.assign(1, '/');
        }
    }
    const int fd = at < 0 ? -1 : openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(failure, errno, dir);
    }
    if (at >= 0) {
        close(at);
    }
    return fd;
}

// Removes the temporary files that runs killed between making and renaming
// them left in `dir_fd`: those whose process has ended.
void remove_stale_temps(int dir_fd)
{
    const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *list = list_fd < 0 ? nullptr : fdopendir(list_fd);
    if (list == nullptr) {
        if (list_fd >= 0) {
            close(list_fd);
        }
        return;
    }
    const std::size_t prefix_len = sizeof TEMP_PREFIX - 1;
    while (const dirent *d = readdir(list)) {
        if (std::strncmp(d->d_name, TEMP_PREFIX, prefix_len) != 0) {
            continue;
        }
        char *end = nullptr;
        const long pid = std::strtol(d->d_name + prefix_len, &end, 10);
        if (pid > 0 && *end == '\0' && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH) {
            unlinkat(dir_fd, d->d_name, 0);
        }
    }
    closedir(list);
}

// Gives the unnamed file `fd` the name `temp` in `dir_fd`, replacing a
// leftover of that name.
int link_temp(int fd, int dir_fd, const char *temp)
{
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without /proc only a process that may read any directory can link
        // a descriptor itself.
        if (linkat(AT_FDCWD, proc_path, dir_fd, temp, AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(fd, "", dir_fd, temp, AT_EMPTY_PATH) == 0)) {
            return 0;
        }
        if (errno != EEXIST) {
            break;
        }
        unlinkat(dir_fd, temp, 0);
    }
    return errno;
}

// Makes the new file in `dir_fd`: unnamed (O_TMPFILE) where the file system
// can, so that a run killed while writing leaves nothing at all; otherwise
// under the name `temp`, made for this run alone. `*named` says which.
int make_temp(int dir_fd, const char *temp, bool *named)
{
    *named = false;
    int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    *named = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
        unlinkat(dir_fd, temp, 0);
    }
    return fd;
}

int write_all(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return n == 0 ? EIO : errno;
        }
    }
    return 0;
}

// Gives the new file `fd` the owner, group and mode it is to have, writes
// `data` to it and makes it durable; returns 0 or the errno value of the
// failure, with `*reason` where the owner and group of `old` (the file it
// replaces, or nullptr) cannot be kept: the collector may read the file
// only through them, so a file that loses them is not one to put in its
// place.
int fill(int fd, const std::string &data, const struct stat *old, std::string *reason)
{
    struct stat made {};
    if (old != nullptr && fstat(fd, &made) == 0 &&
        (made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
        fchown(fd, old->st_uid, old->st_gid) != 0) {
        *reason = "its owner and group cannot be kept (user " + std::to_string(old->st_uid) +
                  ", group " + std::to_string(old->st_gid) + ")";
        return errno;
    }
    if (fchmod(fd, old != nullptr ? old->st_mode & 07777 : 0644) != 0) {
        return errno;
    }
    const int error = write_all(fd, data);
    if (error != 0) {
        return error;
    }
    return fsync(fd) == 0 ? 0 : errno;
}

// Replaces `base` in the directory `dir_fd` with `data`; `path` names it in
// a failure.
bool replace_in(int dir_fd, const char *base, const char *path, const std::string &data,
                output_failure *failure)
{
    struct stat old {};
    const bool exists = fstatat(dir_fd, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        return fail(failure, errno, path);
    }
    // A link would carry the output elsewhere, and a device, FIFO or socket
    // would be replaced by a plain file; neither is what the user asked for.
    if (exists && !S_ISREG(old.st_mode)) {
        *failure = output_failure{
            0, S_ISLNK(old.st_mode) ? "it is a symbolic link" : "it is not a regular file", path};
        return false;
    }
    remove_stale_temps(dir_fd);
    char temp[sizeof TEMP_PREFIX + 24];
    std::snprintf(temp, sizeof temp, "%s%ld", TEMP_PREFIX, static_cast<long>(getpid()));
    bool named = false;
    const int fd = make_temp(dir_fd, temp, &named);
    if (fd < 0) {
        return fail(failure, errno, path);
    }
    std::string reason;
    int error = fill(fd, data, exists ? &old : nullptr, &reason);
    if (error == 0 && !named) {
        error = link_temp(fd, dir_fd, temp);
        named = error == 0;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && renameat(dir_fd, temp, dir_fd, base) != 0) {
        error = errno;
    }
    if (error != 0) {
        if (named) {
            unlinkat(dir_fd, temp, 0);
        }
        *failure = output_failure{error, reason, path};
        return false;
    }
    // The rename is made durable too. A file system that cannot sync a
    // directory has its own way, which is no reason to call the run failed.
    fsync(dir_fd);
    return true;
}

} // namespace

int read_list(const char *path, std::size_t limit, std::string *text, bool *whole)
{
    const bool standard_input = std::strcmp(path, "-") == 0;
    const int fd = standard_input ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    char buffer[8192];
    *whole = true;
    for (;;) {
        if (text->size() >= limit) {
            // One byte more tells a list of exactly the limit from a longer one.
            char more = 0;
            *whole = read(fd, &more, 1) <= 0;
            break;
        }
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text->size()));
        if (n > 0) {
            text->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? 0 : errno;
            break;
        }
    }
    if (!standard_input) {
        close(fd);
    }
    return error;
}

bool replace_file(const char *path, const std::string &data, output_failure *failure)
{
    *failure = output_failure{};
    // Past a file-size limit the write fails with EFBIG, which is told,
    // rather than the process dying of SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    const char *slash = std::strrchr(path, '/');
    const std::string dir =
        slash == nullptr ? "." : std::string(path, static_cast<std::size_t>(slash - path) + 1);
    const char *base = slash == nullptr ? path : slash + 1;
    if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        return fail(failure, EISDIR, path);
    }
    int dir_fd = -1;
    if (geteuid() == 0) {
        dir_fd = open_directory_as_root(dir, path, failure);
    } else if ((dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
        fail(failure, errno, dir);
    }
    if (dir_fd < 0) {
        return false;
    }
    const bool replaced = replace_in(dir_fd, base, path, data, failure);
    close(dir_fd);
    return replaced;
}
