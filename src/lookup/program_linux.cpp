// What a program needs of Linux: its arguments and standard output as
// they are.
#include <cstdio>

#include "program.h"

char **utf8_arguments(int /*argc*/, char **argv)
{
    return argv;
}

std::FILE *binary_stdout()
{
    return stdout;
}

std::FILE *open_file(const char *name, const char *mode)
{
    return std::fopen(name, mode);
}
