/*
 * Makes file names fit for one-line messages and writes the lookup's failure reports to standard
 * error. message_name escapes a name byte by byte; report_lookup_failure sizes a buffer with
 * message_name_size, escapes the name into it and prints one of two message forms.
 */
#include "message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utf8.h"

std::size_t message_name(const char *text, std::size_t len, char *out)
{
    static const char DIGITS[] = "0123456789abcdef";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t at = 0;
    // Each step takes one whole character as utf8_char_len measures it, so a multibyte character
    // is copied or escaped as a unit.
    for (std::size_t i = 0; i < len;) {
        const std::size_t n = utf8_char_len(bytes + i, len - i);
        const unsigned char c = bytes[i];
        // A C1 control is the two bytes C2 80 to C2 9F.
        const bool c1 = n == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F;
        // A byte at 0x80 or above passes only inside a sequence longer than one byte; on its own
        // it is escaped.
        if (c >= 0x20 && c != 0x7F && !c1 && (c < 0x80 || n > 1)) {
            std::memcpy(out + at, text + i, n);
            at += n;
            i += n;
            continue;
        }
        // Every byte of a rejected character is escaped: C2 85 becomes \xc2\x85, eight bytes for
        // two, within four per byte.
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char b = bytes[i + k];
            out[at++] = '\\';
            if (b == '\n' || b == '\t' || b == '\r') {
                out[at++] = b == '\n' ? 'n' : b == '\t' ? 't' : 'r';
            } else {
                out[at++] = 'x';
                out[at++] = DIGITS[b >> 4];
                out[at++] = DIGITS[b & 0xF];
            }
        }
        i += n;
    }
    return at;
}

void report_lookup_failure(const char *program, const lookup_failure &failure)
{
    // The current directory, which a pattern without a directory part
    // lists, is named as the directory part "./" would name it.
    const bool current = failure.name_len == 0;
    // The three extra bytes hold "./" for an empty name, since message_name_size(0) is zero; if
    // allocation fails, nothing is reported.
    char *name = static_cast<char *>(std::malloc(message_name_size(failure.name_len) + 3));
    if (name == nullptr) {
        return;
    }
    const std::size_t len = current ? 2 : message_name(failure.name, failure.name_len, name);
    if (current) {
        name[0] = '.';
        name[1] = '/';
    }
    // An error of zero marks a refused link, not a failed call.
    if (failure.error == 0) {
        std::fprintf(stderr, "%s: not following %.*s: a link of user %lu to a %s of user %lu\n",
                     program, static_cast<int>(len), name,
                     static_cast<unsigned long>(failure.link_owner),
                     failure.target_is_directory ? "directory" : "file",
                     static_cast<unsigned long>(failure.target_owner));
    } else {
        std::fprintf(stderr, "%s: cannot %s %.*s: %s\n", program, failure.action,
                     static_cast<int>(len), name, std::strerror(failure.error));
    }
    std::free(name);
}
