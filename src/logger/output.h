// Standard output that takes a record whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>

// The most that one call of write_whole takes.
inline constexpr std::size_t WHOLE_WRITE_MAX = 2048;

// How long a run waits for another process to let go of the log's lock
// before it writes without it.
inline constexpr int LOCK_WAIT_SECONDS = 10;

// What became of a write to standard output.
struct write_outcome {
    // 0, or the errno value of the failure: the bytes did not reach the
    // output whole.
    int error;
    // 0 when the log was locked for the write (or needs no lock: a pipe, a
    // terminal); otherwise why it was written without its lock: EAGAIN when
    // another process held the lock for LOCK_WAIT_SECONDS, else the errno
    // value of the failed attempt (ENOLCK: the file system has no locks).
    int lock_error;
    // The bytes of a failed write that stay at the end of the log because
    // they could not be taken back, and the offset where they begin.
    std::size_t fragment_len;
    std::int64_t fragment_at;
};

// Writes `len` bytes (at most WHOLE_WRITE_MAX) to standard output as a text
// stream would, in a single write when nothing goes wrong.
//
// Where standard output is a regular file, a log, the bytes reach it whole or
// not at all: a write that the file takes only in part (a full disk, a
// file-size limit, a quota) is taken back, so that no fragment is left for
// the next record to be glued onto. Runs that append to the same log take
// turns for this by a lock on it, so that taking a fragment back can never
// take another run's record with it. A lock that cannot be had within
// LOCK_WAIT_SECONDS, or at all, does not stop the record: it is written
// without the lock, and only when the log has room for it; whatever then
// stays of a failed write is told in the outcome. On a pipe or a terminal
// what was written stays, as nothing can take it back there.
write_outcome write_whole(const char *data, std::size_t len);
