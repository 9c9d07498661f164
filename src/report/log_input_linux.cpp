/*
 * Opens a growth log by file descriptor and hands it to zlib, which reads gzip or plain bytes
 * alike, through a larger buffer.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log_input.h"

namespace {

// zlib's own buffer: large reads go past it into the reader's.
constexpr unsigned GZ_BUFFER = 256 * 1024;

} // namespace

gzFile open_log(const char *name, int *error)
{
    const bool standard_input = std::strcmp(name, "-") == 0;
    // Standard input is duplicated, so that closing the log closes the copy and not standard input
    // itself.
    const int fd = standard_input ? dup(STDIN_FILENO) : open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    const gzFile log = gzdopen(fd, "rb");
    if (log == nullptr) {
        *error = errno != 0 ? errno : ENOMEM;
        close(fd);
        return nullptr;
    }
    gzbuffer(log, GZ_BUFFER);
    return log;
}
