// What the metrics program needs of the system beyond what every program
// does (program.h): an operand list read with a bound, and a file
// replaced whole. One source file per platform.
#pragma once

#include <cstdio>
#include <string>

// Reads the file `path` (standard input for "-") into `*text`, but no more
// than `limit` bytes: `*whole` is false when it went on past them. Returns
// 0 or the errno value of the failure.
int read_list(const char *path, std::size_t limit, std::string *text, bool *whole);

// Why the output file was not replaced.
struct output_failure {
    // The errno value of the cause, or 0 when the output was refused.
    int error;
    // For a refusal, why, as the end of a sentence ("it is a symbolic link");
    // beside an error, what failed, where the error alone would not say.
    std::string reason;
    // What failed: the output file, or a directory or link on the way to it.
    std::string subject;
};

// Replaces the file `path` with `data` whole: the data goes to a new file in
// the same directory, which is made durable and then renamed over `path`,
// so that a reader sees the old content or the new one and never a part.
// An existing file keeps its mode, owner and group, or is not replaced; a
// new one is readable by everybody (0644), whatever the umask. A `path` that is a
// symbolic link or no regular file is refused, and so, run as root, is a
// directory reached through a link that a user other than root could have
// placed. Returns true, or false with `*failure` filled; `path` then keeps
// its content, and nothing new stays in its directory.
bool replace_file(const char *path, const std::string &data, output_failure *failure);
