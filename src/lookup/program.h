// What each program needs of its platform beyond the lookup: its
// arguments in UTF-8, standard output as bytes, and a file opened by a
// name in UTF-8. One source file per platform.
#pragma once

#include <cstdio>

// The program's arguments in UTF-8: on Linux `argv` itself, the bytes as
// given; on Windows the command line read again in the system's wide form,
// whatever the console's code page, and split as the C runtime splits it.
char **utf8_arguments(int argc, char **argv);

// Standard output as a stream of bytes: a line feed stays a line feed on
// every platform.
std::FILE *binary_stdout();

// Opens the file that `name` (UTF-8 on Windows, bytes on Linux) names with
// `mode` ("rb", "wb"), or nullptr with errno set.
std::FILE *open_file(const char *name, const char *mode);
