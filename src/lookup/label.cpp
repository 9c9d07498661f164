/*
 * Walks the text one UTF-8 sequence at a time, as utf8_char_len measures it, and appends each
 * sequence, its escape or U+FFFD.
 */
#include "label.h"

#include "utf8.h"

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

} // namespace

std::string label_value(const char *text, std::size_t len)
{
    std::string out;
    out.reserve(len + 2);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < len;) {
        const std::size_t n = utf8_char_len(bytes + i, len - i);
        const char c = text[i];
        // A one-byte step on a byte of 0x80 or above cannot be ASCII, so that byte belongs to no
        // valid sequence; only it is replaced, and the next byte starts afresh.
        if (n == 1 && bytes[i] >= 0x80U) {
            out += REPLACEMENT;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.append(text + i, n);
        }
        i += n;
    }
    return out;
}
