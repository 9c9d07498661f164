#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log_input.h"

namespace {

// zlib's own buffer: large reads go past it into the reader's.
constexpr unsigned GZ_BUFFER = 256 * 1024;

std::wstring wide_of(const char *utf8)
{
    const int len = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(len > 0 ? static_cast<std::size_t>(len) : 1, L'\0');
    if (len > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), len);
    }
    out.resize(std::char_traits<wchar_t>::length(out.c_str()));
    return out;
}

} // namespace

gzFile open_log(const char *name, int *error)
{
    int fd = -1;
    if (std::strcmp(name, "-") == 0) {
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
        _close(fd);
        return nullptr;
    }
    gzbuffer(log, GZ_BUFFER);
    return log;
}
