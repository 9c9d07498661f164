// The local time zone on Linux: the C library reads it from the file that TZ
// or /etc/localtime names, and silently takes UTC when that file cannot be
// read.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lookup.h"
#include "time_range.h"

namespace {

// True when `tz` is a rule in the POSIX form, a name of three or more
// letters (or one in angle brackets) followed by an offset, such as "UTC0"
// or "CET-1CEST": a rule needs no file.
bool is_rule(const char *tz)
{
    const char *p = tz;
    if (*p == '<') {
        p = std::strchr(p, '>');
        if (p == nullptr) {
            return false;
        }
        ++p;
    } else {
        while (std::isalpha(static_cast<unsigned char>(*p)) != 0) {
            ++p;
        }
        if (p - tz < 3) {
            return false;
        }
    }
    return *p == '+' || *p == '-' || std::isdigit(static_cast<unsigned char>(*p)) != 0;
}

} // namespace

int local_zone_error(const char **zone)
{
    tzset();
    // The fall-back is UTC, without offset or daylight saving; a zone with
    // either was read. So only such a zone needs a second look, and a run in
    // any other zone pays nothing for it.
    if (timezone != 0 || daylight != 0) {
        return 0;
    }
    const char *name = std::getenv("TZ");
    if (name == nullptr) {
        name = "/etc/localtime";
    } else if (*name == ':') {
        ++name;
    }
    if (*name == '\0' || is_rule(name)) {
        return 0;
    }
    char path[PATH_MAX];
    const char *file = name;
    if (name[0] != '/') {
        const char *dir = std::getenv("TZDIR");
        const int len =
            std::snprintf(path, sizeof path, "%s/%s",
                          dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo", name);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof path) {
            return 0;
        }
        file = path;
    }
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    *zone = name;
    return means_absence(errno) ? 0 : errno;
}
