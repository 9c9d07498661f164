// Standard output on Windows: WriteFile, with a lock and SetEndOfFile for
// logs.
#include <windows.h>

#include <cerrno>

#include "output.h"
#include "win32.h"

namespace {

// Writes as much of `data` as `out` takes and returns how much that was;
// `*error` is the errno value of the write that failed, or 0.
DWORD write_all(HANDLE out, const char *data, DWORD len, int *error)
{
    DWORD done = 0;
    *error = 0;
    while (done < len) {
        DWORD n = 0;
        if (WriteFile(out, data + done, len - done, &n, nullptr) == FALSE) {
            *error = errno_from_win32(GetLastError());
            break;
        }
        if (n == 0) {
            *error = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

// Runs that append to the same log take turns by a lock on one byte far
// beyond any real end of file, which keeps no one from the data itself.
OVERLAPPED far_byte()
{
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

// Takes the log's lock; returns 0, EAGAIN when another process held it for
// all of LOCK_WAIT_SECONDS, or the errno value of a failure (ENOLCK where
// the handle has no locks). The wait retries without blocking, so that
// nobody can hold a run back for good.
int lock_log(HANDLE out)
{
    const ULONGLONG start = GetTickCount64();
    DWORD pause_ms = 1;
    for (;;) {
        OVERLAPPED at = far_byte();
        if (LockFileEx(out, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
            FALSE) {
            return 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED
                       ? ENOLCK
                       : errno_from_win32(error);
        }
        if (GetTickCount64() - start >= ULONGLONG{LOCK_WAIT_SECONDS} * 1000) {
            return EAGAIN;
        }
        Sleep(pause_ms);
        pause_ms = pause_ms < 100 ? 2 * pause_ms : pause_ms;
    }
}

// 0 when the volume that holds the log has `len` bytes free for this user;
// otherwise ENOSPC. Where the volume cannot be told, the write is tried.
int room_error(HANDLE out, DWORD len)
{
    static wchar_t path[32768];
    static wchar_t volume[32768];
    ULARGE_INTEGER free_bytes{};
    const DWORD got = GetFinalPathNameByHandleW(out, path, 32768, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= 32768 || GetVolumePathNameW(path, volume, 32768) == FALSE ||
        GetDiskFreeSpaceExW(volume, &free_bytes, nullptr, nullptr) == FALSE) {
        return 0;
    }
    return free_bytes.QuadPart < len ? ENOSPC : 0;
}

} // namespace

write_outcome write_whole(const char *data, std::size_t len)
{
    // Standard output is a text stream: a line feed reaches it as CR LF.
    static char text[2 * WHOLE_WRITE_MAX];
    DWORD text_len = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (data[i] == '\n') {
            text[text_len++] = '\r';
        }
        text[text_len++] = data[i];
    }

    write_outcome outcome{};
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) {
        outcome.error = EBADF;
        return outcome;
    }
    if (GetFileType(out) != FILE_TYPE_DISK) {
        write_all(out, text, text_len, &outcome.error);
        return outcome;
    }
    outcome.lock_error = lock_log(out);
    // cmd.exe's ">>" leaves the handle where the log ended when it was
    // opened; the record goes to where it ends now.
    LARGE_INTEGER start{};
    const LARGE_INTEGER zero{};
    const bool at_end = SetFilePointerEx(out, zero, &start, FILE_END) != FALSE;
    // Without the lock another run may append at any moment, so a record
    // that would not fit is not begun.
    if (outcome.lock_error != 0) {
        outcome.error = room_error(out, text_len);
    }
    const DWORD written = outcome.error == 0 ? write_all(out, text, text_len, &outcome.error) : 0;
    // A fragment is cut off again, provided that it is still the end of the
    // log; otherwise it is told.
    if (outcome.error != 0 && written > 0) {
        LARGE_INTEGER size{};
        const bool cut = at_end && GetFileSizeEx(out, &size) != FALSE &&
                         size.QuadPart == start.QuadPart + written &&
                         SetFilePointerEx(out, start, nullptr, FILE_BEGIN) != FALSE &&
                         SetEndOfFile(out) != FALSE;
        if (!cut) {
            outcome.fragment_len = written;
            outcome.fragment_at = at_end ? start.QuadPart : -1;
        }
    }
    if (outcome.lock_error == 0) {
        OVERLAPPED at = far_byte();
        UnlockFileEx(out, 0, 1, 0, &at);
    }
    return outcome;
}
