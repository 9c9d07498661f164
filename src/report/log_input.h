// A growth log opened for reading through zlib, which passes a log that is
// not compressed on unchanged: logrotate's "compress" of the growth log
// itself is read like the log. One source file per platform.
#pragma once

#include <zlib.h>

// Opens the log `name` (UTF-8 on Windows, bytes on Linux), or standard
// input for "-"; nullptr with `*error` set to the errno value where it
// cannot be opened.
gzFile open_log(const char *name, int *error);
