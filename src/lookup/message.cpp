#include "message.h"

#include <cstdio>
#include <cstring>

#include "utf8.h"

std::string message_name(const char *text, std::size_t len)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(len);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < len;) {
        const std::size_t n = utf8_char_len(bytes + i, len - i);
        const unsigned char c = bytes[i];
        // A C1 control is the two bytes C2 80 to C2 9F.
        const bool c1 = n == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1 && (c < 0x80 || n > 1)) {
            out.append(text + i, n);
            i += n;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char b = bytes[i + k];
            switch (b) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\x";
                out += DIGITS[b >> 4];
                out += DIGITS[b & 0xF];
                break;
            }
        }
        i += n;
    }
    return out;
}

void report_lookup_failure(const char *program, const lookup_failure &failure)
{
    // The current directory, which a pattern without a directory part
    // lists, is named as the directory part "./" would name it.
    const bool current = failure.name_len == 0;
    const std::string name =
        current ? std::string("./") : message_name(failure.name, failure.name_len);
    if (failure.error == 0) {
        std::fprintf(stderr, "%s: not following %s: a link of user %lu to a %s of user %lu\n",
                     program, name.c_str(), static_cast<unsigned long>(failure.link_owner),
                     failure.target_is_directory ? "directory" : "file",
                     static_cast<unsigned long>(failure.target_owner));
        return;
    }
    std::fprintf(stderr, "%s: cannot %s %s: %s\n", program, failure.action, name.c_str(),
                 std::strerror(failure.error));
}
