// A directory entry as the lookup yields it, for the unit tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "lookup.h"

inline file_entry make_entry(const char *name, std::uint64_t size, std::int64_t created,
                             std::int64_t updated, std::int64_t accessed)
{
    file_entry e{};
    std::strncpy(e.filename, name, sizeof e.filename - 1);
    e.size = size;
    e.created = created;
    e.updated = updated;
    e.accessed = accessed;
    return e;
}
