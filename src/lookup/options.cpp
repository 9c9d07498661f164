/*
 * Matches one option in either spelling and takes its value.
 */
#include "options.h"

#include <cstring>

bool take_option(const char *name, int argc, char **argv, int *i, const char **value)
{
    const char *arg = argv[*i];
    const std::size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) != 0) {
        return false;
    }
    if (arg[len] == '=') {
        *value = arg + len + 1;
    } else if (arg[len] != '\0') {
        // A longer argument with the same prefix, such as --namex for --name, is another option.
        return false;
    } else {
        *value = *i + 1 < argc ? argv[++*i] : nullptr;
    }
    return true;
}
