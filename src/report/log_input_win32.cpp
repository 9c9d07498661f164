/*
 * Opens a growth log for zlib on Windows, its UTF-8 name widened for the wide-character open.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log_input.h"
#include "win32.h"

namespace {

// zlib's own buffer: large reads go past it into the reader's.
constexpr unsigned GZ_BUFFER = 256 * 1024;

} // namespace

gzFile open_log(const char *name, int *error)
{
    int fd = -1;
    if (std::strcmp(name, "-") == 0) {
        // Binary mode, so that carriage returns and compressed bytes arrive from standard input
        // unchanged.
        _setmode(_fileno(stdin), _O_BINARY);
        fd = _dup(_fileno(stdin));
    } else {
        fd = _wopen(wide_of(name).c_str(), _O_RDONLY | _O_BINARY);
    }
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    const gzFile log = gzdopen(fd, "rb");
    if (log == nullptr) {
        *error = errno != 0 ? errno : ENOMEM;
        // When gzdopen fails, the descriptor has not passed to zlib and is closed here.
        _close(fd);
        return nullptr;
    }
    gzbuffer(log, GZ_BUFFER);
    return log;
}
