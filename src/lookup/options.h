// The options of the programs that take values, as "--name VALUE" or
// "--name=VALUE", the way getopt_long reads them.
#pragma once

// True when argv[*i] is the option `name`, given either way; `*value` is
// then its value, or nullptr when it has none (the option ends the
// arguments), and *i the index of the last argument it took.
bool take_option(const char *name, int argc, char **argv, int *i, const char **value);
