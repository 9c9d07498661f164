// Standard output on Linux: write(2), with a lock and ftruncate(2) for logs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "output.h"

namespace {

constexpr int OUT = STDOUT_FILENO;

// Writes as much of `data` as standard output takes and returns how much
// that was; `*error` is the errno value of the write that failed, or 0.
std::size_t write_all(const char *data, std::size_t len, int *error)
{
    std::size_t done = 0;
    *error = 0;
    while (done < len) {
        const ssize_t n = write(OUT, data + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            *error = n == 0 ? EIO : errno;
            break;
        }
    }
    return done;
}

bool lock_is_busy(int error)
{
    return error == EAGAIN || error == EACCES || error == EINTR;
}

// Takes a POSIX write lock on the whole log; returns 0, EAGAIN when another
// process held it for all of LOCK_WAIT_SECONDS, or the errno value of a
// failure (ENOLCK, EINVAL: the file system has no locks). The lock belongs
// to the process and is held until it ends, so it also keeps apart runs
// that share one open file (a shell's "{ ...; } >> log"). Waiting is done
// by retrying without blocking: a reader's lock, which anybody who may
// read the log can take, must not hold a run back for good.
int lock_log()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    timespec start{};
    long pause_ns = 0;
    for (;;) {
        if (fcntl(OUT, F_SETLK, &lock) == 0) {
            return 0;
        }
        if (!lock_is_busy(errno)) {
            return errno;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (pause_ns == 0) {
            start = now;
            pause_ns = 1000000;
        } else if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >=
                   LOCK_WAIT_SECONDS * 1000000000LL) {
            return EAGAIN;
        }
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        pause_ns = pause_ns < 100000000 ? 2 * pause_ns : pause_ns;
    }
}

// 0 when the log `st` has room for `len` more bytes: they stay within the
// file-size limit, and the free space that the file system reports for
// this user holds them, beyond what the log's last block has left.
// Otherwise EFBIG or ENOSPC. A quota is not seen here; a write that runs
// into one is taken back like any other.
int room_error(const struct stat &st, std::size_t len)
{
    const auto end = static_cast<unsigned long long>(st.st_size) + len;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        end > limit.rlim_cur) {
        return EFBIG;
    }
    struct statvfs fs {};
    if (fstatvfs(OUT, &fs) != 0 || fs.f_frsize == 0) {
        return 0;
    }
    const auto allocated = static_cast<unsigned long long>(st.st_blocks) * 512;
    const unsigned long long slack =
        allocated > static_cast<unsigned long long>(st.st_size) ? allocated - st.st_size : 0;
    const unsigned long long need = len > slack ? len - slack : 0;
    return (need + fs.f_frsize - 1) / fs.f_frsize > fs.f_bavail ? ENOSPC : 0;
}

// Cuts the last `written` bytes off the log, provided that they are still
// its end; otherwise, or when the cut fails, tells in `*outcome` what
// stays.
void take_back(std::size_t written, write_outcome *outcome)
{
    const off_t end = lseek(OUT, 0, SEEK_CUR);
    struct stat st {};
    const bool at_end = end >= 0 && fstat(OUT, &st) == 0 && st.st_size == end &&
                        static_cast<std::size_t>(end) >= written;
    if (at_end && ftruncate(OUT, end - static_cast<off_t>(written)) == 0) {
        return;
    }
    outcome->fragment_len = written;
    outcome->fragment_at = end >= 0 ? end - static_cast<off_t>(written) : -1;
}

} // namespace

write_outcome write_whole(const char *data, std::size_t len)
{
    write_outcome outcome{};
    struct stat st {};
    if (fstat(OUT, &st) != 0) {
        outcome.error = errno;
        return outcome;
    }
    if (!S_ISREG(st.st_mode)) {
        write_all(data, len, &outcome.error);
        return outcome;
    }
    // Past a file-size limit the write fails with EFBIG and is taken back
    // like any other, instead of the process dying of SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    outcome.lock_error = lock_log();
    // Without the lock another run may append at any moment, so a record
    // that would not fit is not begun: a fragment could only be taken back
    // while nobody has written after it.
    if (outcome.lock_error != 0 && fstat(OUT, &st) == 0) {
        outcome.error = room_error(st, len);
        if (outcome.error != 0) {
            return outcome;
        }
    }
    const std::size_t written = write_all(data, len, &outcome.error);
    if (outcome.error != 0 && written > 0) {
        take_back(written, &outcome);
    }
    return outcome;
}
