#include "exposition.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "label.h"
#include "lookup.h"

namespace {

// The families, in the order they are written: first those of each matched
// entry, labelled with operand and file, then those of each operand.
enum family {
    SIZE,
    CREATED,
    UPDATED,
    ACCESSED,
    OPERAND_FILES,
    OPERAND_BYTES,
    LOOKUP_ERROR,
    FAMILY_COUNT,
};

struct family_text {
    const char *name;
    const char *help;
};

constexpr family_text FAMILIES[FAMILY_COUNT] = {
    {"morlith_file_size_bytes",
     "Size in bytes of an entry that the operand names or matches; none for a directory."},
    {"morlith_file_created_time_seconds",
     "Birth time of an entry that the operand names or matches, in seconds since 1970-01-01 "
     "UTC; no sample where the file system records none."},
    {"morlith_file_updated_time_seconds",
     "Last-write time of an entry that the operand names or matches, in seconds since "
     "1970-01-01 UTC."},
    {"morlith_file_accessed_time_seconds",
     "Last-access time of an entry that the operand names or matches, in seconds since "
     "1970-01-01 UTC."},
    {"morlith_operand_files",
     "Files that the operand covers: its matches that are not directories and every file "
     "beneath a matched directory; 0 when nothing matched."},
    {"morlith_operand_size_bytes", "Total size in bytes of the files that the operand covers."},
    {"morlith_operand_lookup_error",
     "1 when the operand could not be looked up whole (a directory that cannot be listed or "
     "searched, an I/O error), else 0; the operand has no other series then."},
};

// The value of a matched entry's sample in the family `f`, or false when
// it has none there.
bool file_value(family f, const file_report &file, std::string *value)
{
    std::int64_t t = 0;
    switch (f) {
    case SIZE:
        if (file.directory) {
            return false;
        }
        *value = std::to_string(file.size);
        return true;
    case CREATED:
        t = file.created;
        break;
    case UPDATED:
        t = file.updated;
        break;
    default:
        t = file.accessed;
        break;
    }
    *value = std::to_string(t);
    return t != NO_TIME;
}

// An operand's label value and those of the matches it keeps.
struct labelled {
    const operand_report *report;
    std::string operand;
    std::vector<std::pair<const file_report *, std::string>> files;
};

// Appends one sample of the family `name` to `out`: its labels (the
// operand's, and a match's where `file` is not nullptr) and its value.
void append_sample(std::string *out, const char *name, const std::string &operand,
                   const std::string *file, const std::string &value)
{
    *out += name;
    *out += "{operand=\"";
    *out += operand;
    if (file != nullptr) {
        *out += "\",file=\"";
        *out += *file;
    }
    *out += "\"} ";
    *out += value;
    *out += '\n';
}

} // namespace

void write_exposition(std::string *out, const operand_report *reports, std::size_t count)
{
    std::vector<labelled> kept;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const operand_report &report = reports[i];
        std::string operand = label_value(report.operand.data(), report.operand.size());
        if (!seen.insert(operand).second) {
            continue;
        }
        labelled entry{&report, std::move(operand), {}};
        std::unordered_set<std::string> files;
        for (const file_report &file : report.matches) {
            std::string value = label_value(file.path.data(), file.path.size());
            if (files.insert(value).second) {
                entry.files.emplace_back(&file, std::move(value));
            }
        }
        kept.push_back(std::move(entry));
    }

    std::string value;
    for (int f = SIZE; f < FAMILY_COUNT; ++f) {
        const family_text &text = FAMILIES[f];
        *out += "# HELP ";
        *out += text.name;
        *out += ' ';
        *out += text.help;
        *out += "\n# TYPE ";
        *out += text.name;
        *out += " gauge\n";
        for (const labelled &operand : kept) {
            const operand_report &report = *operand.report;
            if (f == LOOKUP_ERROR) {
                append_sample(out, text.name, operand.operand, nullptr, report.failed ? "1" : "0");
            } else if (report.failed) {
                continue;
            } else if (f == OPERAND_FILES || f == OPERAND_BYTES) {
                append_sample(out, text.name, operand.operand, nullptr,
                              std::to_string(f == OPERAND_FILES ? report.files : report.bytes));
            } else {
                for (const auto &[file, label] : operand.files) {
                    if (file_value(static_cast<family>(f), *file, &value)) {
                        append_sample(out, text.name, operand.operand, &label, value);
                    }
                }
            }
        }
    }
}
