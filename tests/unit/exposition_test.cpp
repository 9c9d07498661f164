/*
 * Unit tests of the text exposition: label_value's escaping and repair of invalid UTF-8, and
 * write_exposition's output for hand-built operand_report arrays. exposition_of runs
 * write_exposition into a string and folds each family's HELP and TYPE pair into one "[name]"
 * line. The expected texts are therefore built from the marker constants and the sample lines, in
 * family order. The helpers totals, file and directory build walk_totals and file_report values
 * from fewer arguments. The last checks tie file_series to the number of samples that one match
 * adds to the exposition.
 */
#include "exposition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lookup.h"

namespace {

// The cases show which bytes change: backslash, double quote and line feed are escaped, other
// control bytes pass through, and each byte of an invalid sequence gets its own replacement
// sequence. The last case shows a cut-short sequence before a quote giving two replacements and
// then the escaped quote.
TEST(label_value, escapes_and_valid_utf8)
{
    struct label_case {
        const char *text;
        const char *want;
    } cases[] = {
        {"app.log", "app.log"},
        {"", ""},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\logs\\app.log", "C:\\\\logs\\\\app.log"},
        {"line\nfeed", "line\\nfeed"},
        {"\\\"\n", "\\\\\\\"\\n"},
        // Carriage returns, tabs and other control bytes need no escape.
        {"a\rb\tc\x01", "a\rb\tc\x01"},
        // DEL is ASCII, and stays as it is.
        {"del\x7F", "del\x7F"},
        // Valid UTF-8 stays as it is; anything else becomes U+FFFD, a byte
        // at a time.
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"bad\xFF.log", "bad\xEF\xBF\xBD.log"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xC3(", "\xEF\xBF\xBD("},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD\\\""},
    };
    // The length comes from strlen, so no case can hold a NUL byte; the empty case passes length
    // 0.
    for (const label_case &c : cases) {
        EXPECT_EQ(label_value(c.text, std::strlen(c.text)), c.want)
            << "label of \"" << c.text << "\"";
    }
}

// The exposition of `reports`, with the HELP and TYPE lines of each family
// shortened to "[NAME]": the help texts themselves are the end-to-end
// cases' to check, where promtool reads them as well.
std::string exposition_of(const operand_report *reports, std::size_t count)
{
    // Each pass searches from `at`, which after the replace points at the marker just written; a
    // marker begins with "[", so the next find moves on to the following family.
    std::string text;
    write_exposition(&text, reports, count);
    for (std::size_t at = 0; (at = text.find("# HELP ", at)) != std::string::npos;) {
        // The name runs from just past "# HELP " (7 characters) to the next space, where the help
        // text begins.
        const std::size_t name_end = text.find(' ', at + 7);
        const std::string name = text.substr(at + 7, name_end - at - 7);
        const std::string type = "# TYPE " + name + " gauge\n";
        // type_at is the byte after the HELP line's line feed; the TYPE line must start exactly
        // there and declare the same name a gauge.
        const std::size_t type_at = text.find('\n', name_end) + 1;
        EXPECT_EQ(text.compare(type_at, type.size(), type), 0) << "no TYPE after HELP of " << name;
        // The replaced span runs from "# HELP" through the end of the TYPE line, so both lines
        // become the single "[name]\n" line.
        text.replace(at, type_at + type.size() - at, "[" + name + "]\n");
    }
    return text;
}

// The markers are listed in the order the expectations below chain them: per-file families, then
// per-directory families, then per-operand families ending with matches and lookup error.
const std::string SIZE = "[morlith_file_size_bytes]\n";
const std::string CREATED = "[morlith_file_created_time_seconds]\n";
const std::string UPDATED = "[morlith_file_updated_time_seconds]\n";
const std::string ACCESSED = "[morlith_file_accessed_time_seconds]\n";
const std::string DIR_FILES = "[morlith_directory_files]\n";
const std::string DIR_BYTES = "[morlith_directory_size_bytes]\n";
const std::string DIR_ALLOCATED = "[morlith_directory_allocated_bytes]\n";
const std::string DIR_OLDEST = "[morlith_directory_oldest_file_time_seconds]\n";
const std::string DIR_NEWEST = "[morlith_directory_newest_file_time_seconds]\n";
const std::string FILES = "[morlith_operand_files]\n";
const std::string BYTES = "[morlith_operand_size_bytes]\n";
const std::string ALLOCATED = "[morlith_operand_allocated_bytes]\n";
const std::string OLDEST = "[morlith_operand_oldest_file_time_seconds]\n";
const std::string NEWEST = "[morlith_operand_newest_file_time_seconds]\n";
const std::string MATCHES = "[morlith_operand_matches]\n";
const std::string ERROR = "[morlith_operand_lookup_error]\n";

// oldest and newest default to NO_TIME, the totals of a walk that saw no file time; such totals
// give no oldest or newest sample.
walk_totals totals(std::uint64_t files, std::uint64_t bytes, std::uint64_t allocated = 0,
                   std::int64_t oldest = NO_TIME, std::int64_t newest = NO_TIME)
{
    return walk_totals{files, bytes, allocated, oldest, newest};
}

// A plain file: the directory flag is false and its totals beneath are all zero.
file_report file(const char *path, std::uint64_t size, std::int64_t created, std::int64_t updated,
                 std::int64_t accessed)
{
    return file_report{path, false, size, created, updated, accessed, totals(0, 0)};
}

// A directory: its size is 0, and `beneath` carries the totals that feed the directory families.
file_report directory(const char *path, std::int64_t created, std::int64_t updated,
                      std::int64_t accessed, const walk_totals &beneath)
{
    return file_report{path, true, 0, created, updated, accessed, beneath};
}

TEST(write_exposition, families_grouped_with_their_samples)
{
    // Fields in order: operand, lookup failed, match count, totals, matches; the match count is
    // what morlith_operand_matches reports.
    const operand_report reports[] = {
        {"logs/*.log",
         false,
         2,
         totals(3, 5368709130ULL, 8192, 2, 200),
         {file("logs/a.log", 5368709120ULL, 100, 200, 300), file("logs/b.log", 10, 1, 2, 3)}},
        // Nothing matched: its counts are 0, and it has no oldest or newest.
        {"missing.log", false, 0, totals(0, 0), {}},
        // A directory has no size but its totals; a time not recorded has
        // no sample, nor have an empty directory's oldest and newest.
        {"/srv/*",
         false,
         3,
         totals(2, 70, 8192, 40, 50),
         {directory("/srv/a", NO_TIME, 400, 500, totals(2, 70, 8192, 40, 50)),
          directory("/srv/b", 1, 2, 3, totals(0, 0))}},
        // A lookup that failed has its error and nothing else.
        {"sealed/*", true, 4, totals(0, 0), {}},
        {"q\"\\\n\xFF", false, 1, totals(1, 7, 4096, 20, 20), {file("q\"\\\n\xFF", 7, 10, 20, 30)}},
    };
    // q is the expected label value of the last operand: its quote, backslash and line feed
    // escaped and its final invalid byte replaced.
    const std::string q = "q\\\"\\\\\\n\xEF\xBF\xBD";
    const std::string a = "{operand=\"logs/*.log\",file=\"logs/a.log\"} ";
    const std::string b = "{operand=\"logs/*.log\",file=\"logs/b.log\"} ";
    const std::string sa = "{operand=\"/srv/*\",file=\"/srv/a\"} ";
    const std::string sb = "{operand=\"/srv/*\",file=\"/srv/b\"} ";
    const std::string qq = "{operand=\"" + q + "\",file=\"" + q + "\"} ";
    const std::string ol = "{operand=\"logs/*.log\"} ";
    const std::string om = "{operand=\"missing.log\"} ";
    const std::string os = "{operand=\"/srv/*\"} ";
    const std::string oq = "{operand=\"" + q + "\"} ";
    EXPECT_EQ(
        exposition_of(reports, 5),
        SIZE + "morlith_file_size_bytes" + a + "5368709120\n" + "morlith_file_size_bytes" + b +
            "10\n" + "morlith_file_size_bytes" + qq + "7\n" + CREATED +
            "morlith_file_created_time_seconds" + a + "100\n" +
            "morlith_file_created_time_seconds" + b + "1\n" + "morlith_file_created_time_seconds" +
            sb + "1\n" + "morlith_file_created_time_seconds" + qq + "10\n" + UPDATED +
            "morlith_file_updated_time_seconds" + a + "200\n" +
            "morlith_file_updated_time_seconds" + b + "2\n" + "morlith_file_updated_time_seconds" +
            sa + "400\n" + "morlith_file_updated_time_seconds" + sb + "2\n" +
            "morlith_file_updated_time_seconds" + qq + "20\n" + ACCESSED +
            "morlith_file_accessed_time_seconds" + a + "300\n" +
            "morlith_file_accessed_time_seconds" + b + "3\n" +
            "morlith_file_accessed_time_seconds" + sa + "500\n" +
            "morlith_file_accessed_time_seconds" + sb + "3\n" +
            "morlith_file_accessed_time_seconds" + qq + "30\n" + DIR_FILES +
            "morlith_directory_files" + sa + "2\n" + "morlith_directory_files" + sb + "0\n" +
            DIR_BYTES + "morlith_directory_size_bytes" + sa + "70\n" +
            "morlith_directory_size_bytes" + sb + "0\n" + DIR_ALLOCATED +
            "morlith_directory_allocated_bytes" + sa + "8192\n" +
            "morlith_directory_allocated_bytes" + sb + "0\n" + DIR_OLDEST +
            "morlith_directory_oldest_file_time_seconds" + sa + "40\n" + DIR_NEWEST +
            "morlith_directory_newest_file_time_seconds" + sa + "50\n" + FILES +
            "morlith_operand_files" + ol + "3\n" + "morlith_operand_files" + om + "0\n" +
            "morlith_operand_files" + os + "2\n" + "morlith_operand_files" + oq + "1\n" + BYTES +
            "morlith_operand_size_bytes" + ol + "5368709130\n" + "morlith_operand_size_bytes" + om +
            "0\n" + "morlith_operand_size_bytes" + os + "70\n" + "morlith_operand_size_bytes" + oq +
            "7\n" + ALLOCATED + "morlith_operand_allocated_bytes" + ol + "8192\n" +
            "morlith_operand_allocated_bytes" + om + "0\n" + "morlith_operand_allocated_bytes" +
            os + "8192\n" + "morlith_operand_allocated_bytes" + oq + "4096\n" + OLDEST +
            "morlith_operand_oldest_file_time_seconds" + ol + "2\n" +
            "morlith_operand_oldest_file_time_seconds" + os + "40\n" +
            "morlith_operand_oldest_file_time_seconds" + oq + "20\n" + NEWEST +
            "morlith_operand_newest_file_time_seconds" + ol + "200\n" +
            "morlith_operand_newest_file_time_seconds" + os + "50\n" +
            "morlith_operand_newest_file_time_seconds" + oq + "20\n" + MATCHES +
            "morlith_operand_matches" + ol + "2\n" + "morlith_operand_matches" + om + "0\n" +
            "morlith_operand_matches" + os + "3\n" + "morlith_operand_matches" + oq + "1\n" +
            ERROR + "morlith_operand_lookup_error" + ol + "0\n" + "morlith_operand_lookup_error" +
            om + "0\n" + "morlith_operand_lookup_error" + os + "0\n" +
            "morlith_operand_lookup_error{operand=\"sealed/*\"} 1\n" +
            "morlith_operand_lookup_error" + oq + "0\n");
    // What the budget counts of each: what the exposition gives it.
    EXPECT_EQ(file_series(reports[0].matches[0]), 4U);
    // file_series counts a match's samples: "/srv/a" has updated and accessed but no created
    // (NO_TIME), plus five directory families, 2 + 5; "/srv/b" has three times plus files, bytes
    // and allocated but no oldest or newest, 3 + 3. The first match, a file with all three times,
    // has size plus three times, 4.
    EXPECT_EQ(file_series(reports[2].matches[0]), 2U + 5U);
    EXPECT_EQ(file_series(reports[2].matches[1]), 3U + 3U);
}

// The "\xFF" operand is left out as a whole, its match "b" included, though that match's own label
// set is new.
TEST(write_exposition, one_series_per_label_set_and_every_family_announced)
{
    // Given twice, and two operands whose different invalid bytes give the
    // same label value: each is reported once, by its first report; so is a
    // match whose path gives the label value of an earlier one.
    const operand_report reports[] = {
        {"a.log", false, 1, totals(1, 1), {file("a.log", 1, 1, 1, 1)}},
        {"a.log", false, 1, totals(2, 2), {file("a.log", 2, 2, 2, 2)}},
        {"\xFE", false, 0, totals(0, 0), {}},
        {"\xFF", false, 1, totals(3, 3), {file("b", 3, 3, 3, 3)}},
        {"bad*",
         false,
         20,
         totals(6, 9),
         {file("bad\xFE", 4, 4, 4, 4), file("bad\xFF", 5, 5, 5, 5)}},
    };
    const std::string text = exposition_of(reports, 5);
    EXPECT_NE(text.find("morlith_file_size_bytes{operand=\"a.log\",file=\"a.log\"} 1\n"),
              std::string::npos);
    // The value 2 appears only in the second "a.log" report, so its absence shows none of that
    // report's samples were written.
    EXPECT_EQ(text.find("} 2\n"), std::string::npos) << text;
    // The "\xFE" operand came first, so it keeps its samples, its zero file count among them.
    EXPECT_NE(text.find("morlith_operand_files{operand=\"\xEF\xBF\xBD\"} 0\n"), std::string::npos);
    EXPECT_EQ(text.find("} 3\n"), std::string::npos) << text;
    // Within "bad*" the two file labels become equal after replacement; only the first match, of
    // size 4, is written.
    EXPECT_NE(text.find("file=\"bad\xEF\xBF\xBD\"} 4\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("} 5\n"), std::string::npos) << text;

    // No operand at all: every family still has its HELP and TYPE.
    EXPECT_EQ(exposition_of(nullptr, 0), SIZE + CREATED + UPDATED + ACCESSED + DIR_FILES +
                                             DIR_BYTES + DIR_ALLOCATED + DIR_OLDEST + DIR_NEWEST +
                                             FILES + BYTES + ALLOCATED + OLDEST + NEWEST + MATCHES +
                                             ERROR);
}

} // namespace
