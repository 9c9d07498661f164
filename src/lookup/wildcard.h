// The wildcard matcher for one component of an operand.
//
// Only '*' (any run of characters, none included) and '?' (exactly one
// character) are special; every other byte stands for itself, so '[', ']'
// and '\' are ordinary. A character is a valid UTF-8 sequence or, failing
// that, a single byte. Matching is case-sensitive (the Windows walk matches
// names folded to upper case). Where names that begin with '.' are hidden
// (Linux), such a name matches only a pattern that begins with '.'; "."
// and ".." match no pattern anywhere.
#pragma once

#include <cstddef>

// A pattern prepared once for matching many names: the lengths of its
// literal bytes before the first wildcard (`head`) and after the last one
// (`tail`) let a scan compare those parts as plain bytes. A pattern without
// wildcards is all head.
struct wildcard_pattern {
    const char *text;
    std::size_t len;
    std::size_t head;
    std::size_t tail;
    // True (the default) where a leading '.' hides a name from a pattern
    // that does not begin with one.
    bool hide_dot_names;
};

wildcard_pattern prepare_wildcard(const char *text, std::size_t len);

// True for the names "." and "..", which stand for a directory itself and
// its parent: no listing yields them and no pattern matches them.
inline bool is_dot_name(const char *name, std::size_t len)
{
    return (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.');
}

inline bool has_wildcard(const wildcard_pattern &pattern)
{
    return pattern.head != pattern.len;
}

// True when `name` matches `pattern`. The work is at most proportional to
// the pattern's length times the name's length, whatever the pattern: no
// arrangement of stars makes it backtrack without end.
bool wildcard_match(const wildcard_pattern &pattern, const char *name, std::size_t name_len);
