#include "exposition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lookup.h"

namespace {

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
    std::string text;
    write_exposition(&text, reports, count);
    for (std::size_t at = 0; (at = text.find("# HELP ", at)) != std::string::npos;) {
        const std::size_t name_end = text.find(' ', at + 7);
        const std::string name = text.substr(at + 7, name_end - at - 7);
        const std::string type = "# TYPE " + name + " gauge\n";
        const std::size_t type_at = text.find('\n', name_end) + 1;
        EXPECT_EQ(text.compare(type_at, type.size(), type), 0) << "no TYPE after HELP of " << name;
        text.replace(at, type_at + type.size() - at, "[" + name + "]\n");
    }
    return text;
}

const std::string SIZE = "[morlith_file_size_bytes]\n";
const std::string CREATED = "[morlith_file_created_time_seconds]\n";
const std::string UPDATED = "[morlith_file_updated_time_seconds]\n";
const std::string ACCESSED = "[morlith_file_accessed_time_seconds]\n";
const std::string FILES = "[morlith_operand_files]\n";
const std::string BYTES = "[morlith_operand_size_bytes]\n";
const std::string ERROR = "[morlith_operand_lookup_error]\n";

file_report file(const char *path, std::uint64_t size, std::int64_t created, std::int64_t updated,
                 std::int64_t accessed, bool directory = false)
{
    return file_report{path, directory, size, created, updated, accessed};
}

TEST(write_exposition, families_grouped_with_their_samples)
{
    const operand_report reports[] = {
        {"logs/*.log",
         false,
         3,
         5368709130ULL,
         {file("logs/a.log", 5368709120ULL, 100, 200, 300), file("logs/b.log", 10, 1, 2, 3)}},
        // Nothing matched: its totals are 0.
        {"missing.log", false, 0, 0, {}},
        // A directory has no size; a time not recorded has no sample.
        {"/proc/sys", false, 0, 0, {file("/proc/sys", 0, NO_TIME, 400, 500, true)}},
        // A lookup that failed has its error and nothing else.
        {"sealed/*", true, 0, 0, {}},
        {"q\"\\\n\xFF", false, 1, 7, {file("q\"\\\n\xFF", 7, 10, 20, 30)}},
    };
    const std::string q = "q\\\"\\\\\\n\xEF\xBF\xBD";
    EXPECT_EQ(exposition_of(reports, 5),
              SIZE +
                  "morlith_file_size_bytes{operand=\"logs/*.log\",file=\"logs/a.log\"} "
                  "5368709120\n"
                  "morlith_file_size_bytes{operand=\"logs/*.log\",file=\"logs/b.log\"} 10\n"
                  "morlith_file_size_bytes{operand=\"" +
                  q + "\",file=\"" + q + "\"} 7\n" + CREATED +
                  "morlith_file_created_time_seconds{operand=\"logs/*.log\",file=\"logs/a.log\"} "
                  "100\n"
                  "morlith_file_created_time_seconds{operand=\"logs/*.log\",file=\"logs/b.log\"} "
                  "1\n"
                  "morlith_file_created_time_seconds{operand=\"" +
                  q + "\",file=\"" + q + "\"} 10\n" + UPDATED +
                  "morlith_file_updated_time_seconds{operand=\"logs/*.log\",file=\"logs/a.log\"} "
                  "200\n"
                  "morlith_file_updated_time_seconds{operand=\"logs/*.log\",file=\"logs/b.log\"} "
                  "2\n"
                  "morlith_file_updated_time_seconds{operand=\"/proc/sys\",file=\"/proc/sys\"} "
                  "400\n"
                  "morlith_file_updated_time_seconds{operand=\"" +
                  q + "\",file=\"" + q + "\"} 20\n" + ACCESSED +
                  "morlith_file_accessed_time_seconds{operand=\"logs/*.log\",file=\"logs/a.log\"} "
                  "300\n"
                  "morlith_file_accessed_time_seconds{operand=\"logs/*.log\",file=\"logs/b.log\"} "
                  "3\n"
                  "morlith_file_accessed_time_seconds{operand=\"/proc/sys\",file=\"/proc/sys\"} "
                  "500\n"
                  "morlith_file_accessed_time_seconds{operand=\"" +
                  q + "\",file=\"" + q + "\"} 30\n" + FILES +
                  "morlith_operand_files{operand=\"logs/*.log\"} 3\n"
                  "morlith_operand_files{operand=\"missing.log\"} 0\n"
                  "morlith_operand_files{operand=\"/proc/sys\"} 0\n"
                  "morlith_operand_files{operand=\"" +
                  q + "\"} 1\n" + BYTES +
                  "morlith_operand_size_bytes{operand=\"logs/*.log\"} 5368709130\n"
                  "morlith_operand_size_bytes{operand=\"missing.log\"} 0\n"
                  "morlith_operand_size_bytes{operand=\"/proc/sys\"} 0\n"
                  "morlith_operand_size_bytes{operand=\"" +
                  q + "\"} 7\n" + ERROR +
                  "morlith_operand_lookup_error{operand=\"logs/*.log\"} 0\n"
                  "morlith_operand_lookup_error{operand=\"missing.log\"} 0\n"
                  "morlith_operand_lookup_error{operand=\"/proc/sys\"} 0\n"
                  "morlith_operand_lookup_error{operand=\"sealed/*\"} 1\n"
                  "morlith_operand_lookup_error{operand=\"" +
                  q + "\"} 0\n");
}

TEST(write_exposition, one_series_per_label_set_and_every_family_announced)
{
    // Given twice, and two operands whose different invalid bytes give the
    // same label value: each is reported once, by its first report; so is a
    // match whose path gives the label value of an earlier one.
    const operand_report reports[] = {
        {"a.log", false, 1, 1, {file("a.log", 1, 1, 1, 1)}},
        {"a.log", false, 2, 2, {file("a.log", 2, 2, 2, 2)}},
        {"\xFE", false, 0, 0, {}},
        {"\xFF", false, 3, 3, {file("b", 3, 3, 3, 3)}},
        {"bad*", false, 6, 9, {file("bad\xFE", 4, 4, 4, 4), file("bad\xFF", 5, 5, 5, 5)}},
    };
    const std::string text = exposition_of(reports, 5);
    EXPECT_NE(text.find("morlith_file_size_bytes{operand=\"a.log\",file=\"a.log\"} 1\n"),
              std::string::npos);
    EXPECT_EQ(text.find("} 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("morlith_operand_files{operand=\"\xEF\xBF\xBD\"} 0\n"), std::string::npos);
    EXPECT_EQ(text.find("} 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("file=\"bad\xEF\xBF\xBD\"} 4\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("} 5\n"), std::string::npos) << text;

    // No operand at all: every family still has its HELP and TYPE.
    EXPECT_EQ(exposition_of(nullptr, 0),
              SIZE + CREATED + UPDATED + ACCESSED + FILES + BYTES + ERROR);
}

} // namespace
