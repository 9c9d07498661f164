/*
 * Formats series reports four ways: a JSON document, CSV rows, a table for a terminal, and
 * OpenMetrics samples. Each writer appends to the string it is given and never clears it. Names
 * and logs are walked one UTF-8 character at a time with utf8_char_len: a lone byte at or above
 * 0x80 becomes U+FFFD in JSON and CSV, and '?' in the table, which also hides control characters.
 * The table orders series by ranking_growth. For OpenMetrics, write_openmetrics_head comes first,
 * then the labels built once per series feed one write_openmetrics_sample call per record.
 */
#include "report_output.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "label.h"
#include "utf8.h"
#include "zone.h"

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// The most lines a section of the table gives one series, and all series.
constexpr std::size_t TABLE_LINES_A_SERIES = 3;
// Rotations and gaps are capped separately, each at this many lines across all series.
constexpr std::size_t TABLE_LINES = 20;

// The order matches growth[] and has_growth[] in series_summary: index 0 is the day window, 1 the
// week, 2 the whole series.
const char *const WINDOWS[] = {"1d", "7d", "all"};

std::string iso(std::int64_t t)
{
    char text[ISO_BUFFER_SIZE];
    format_iso(t, text);
    return text;
}

// A local time for the table: "2026-12-10 00:00".
std::string short_time(std::int64_t t)
{
    const std::string full = iso(t);
    // The offsets assume the ISO text has the date in bytes 0 to 9 and HH:MM in bytes 11 to 15.
    return full.substr(0, 10) + " " + full.substr(11, 5);
}

// A rate in bytes a day, to three places at most.
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string out = text;
    // "%.3f" always prints a '.', so this loop stops there at the latest: 12.500 becomes "12.5",
    // and 3.000 becomes "3." and then "3".
    while (out.back() == '0') {
        out.pop_back();
    }
    if (out.back() == '.') {
        out.pop_back();
    }
    return out;
}

std::string unsigned_text(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

std::string quoted(const std::string &text)
{
    return "\"" + json_text(text.data(), text.size()) + "\"";
}

// A text as a CSV field: between double quotes, a quote doubled, in valid
// UTF-8.
std::string csv_field(const std::string &text)
{
    std::string out = "\"";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_char_len(bytes + i, text.size() - i);
        // A one-byte unit at or above 0x80 starts no valid sequence, so it is replaced rather than
        // copied.
        if (n == 1 && bytes[i] >= 0x80) {
            out += REPLACEMENT;
        } else {
            // CSV escapes a quote by doubling it. Commas and line feeds need no escape inside the
            // quotes.
            if (text[i] == '"') {
                out += '"';
            }
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

// The growth that ranks a series: the last week's, else the whole's.
double ranking_growth(const series_summary &s)
{
    // -1 stands for "no figure", which sorts such series below any growing one and prints as "-"
    // in the table.
    return s.has_growth[1] ? s.growth[1] : s.has_growth[2] ? s.growth[2] : -1;
}

std::string series_name(const series_report &r)
{
    const std::string &name = r.state->name;
    std::string shown;
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_char_len(bytes + i, name.size() - i);
        // A control character would move the terminal's cursor.
        shown += (n == 1 && (bytes[i] >= 0x80 || bytes[i] < 0x20 || bytes[i] == 0x7F))
                     ? std::string("?")
                     : name.substr(i, n);
        i += n;
    }
    // The log is appended in brackets because equal file names can come from different logs.
    return shown + " [" + *r.log + "]";
}

std::string duration(std::int64_t seconds)
{
    char text[32];
    // Division truncates: 5400 s gives "90 min", 10800 s gives "3 h", and 200000 s gives "2 days".
    if (seconds < std::int64_t{2} * 3600) {
        std::snprintf(text, sizeof text, "%lld min", static_cast<long long>(seconds / 60));
    } else if (seconds < std::int64_t{2} * 86400) {
        std::snprintf(text, sizeof text, "%lld h", static_cast<long long>(seconds / 3600));
    } else {
        std::snprintf(text, sizeof text, "%lld days", static_cast<long long>(seconds / 86400));
    }
    return text;
}

} // namespace

std::string json_text(const char *text, std::size_t len)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(len);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < len;) {
        const std::size_t n = utf8_char_len(bytes + i, len - i);
        const unsigned char c = bytes[i];
        if (n == 1 && c >= 0x80) {
            out += REPLACEMENT;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0xF];
        } else {
            out.append(text + i, n);
        }
        i += n;
    }
    return out;
}

std::string human_size(double bytes)
{
    static const char *const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int unit = 0;
    // The loop stops at EiB, the last unit. For example, 3774873.6 is divided twice to 3.6 and
    // printed as "3.6 MiB".
    while (bytes >= 1024 && unit < 6) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else {
        // A value under 100 keeps one decimal, and 150 KiB prints without one.
        std::snprintf(text, sizeof text, bytes < 100 ? "%.1f %s" : "%.0f %s", bytes, UNITS[unit]);
    }
    return text;
}

void write_json(std::string *out, std::int64_t until, bool limit,
                const std::vector<series_report> &series)
{
    *out += "{\"until\": " + quoted(iso(until)) + ", \"series\": [";
    for (std::size_t i = 0; i < series.size(); ++i) {
        const series_report &r = series[i];
        const series_summary &s = r.summary;
        std::string &o = *out;
        // Each series takes a line of its own, and every line but the first is preceded by a
        // comma.
        o += i == 0 ? "\n" : ",\n";
        o += "{\"log\": " + quoted(*r.log) + ", \"file\": " + quoted(r.state->name);
        o += ", \"records\": " + unsigned_text(s.records);
        o += ", \"first\": " + quoted(iso(s.first)) + ", \"last\": " + quoted(iso(s.last));
        o += ", \"size\": " + unsigned_text(s.size) + ", \"growth_per_day\": {";
        for (int w = 0; w < 3; ++w) {
            o += std::string(w == 0 ? "" : ", ") + "\"" + WINDOWS[w] +
                 "\": " + (s.has_growth[w] ? number(s.growth[w]) : "null");
        }
        o += "}, \"rotations\": [";
        bool first = true;
        for (const rotation &rot : r.state->rotations) {
            o += first ? "" : ", ";
            // kind is one of the fixed texts set in take, so it is written without json_text.
            o += "{\"at\": " + quoted(iso(rot.at)) +
                 ", \"size_before\": " + unsigned_text(rot.size_before) +
                 ", \"size_after\": " + unsigned_text(rot.size_after) + ", \"kind\": \"" +
                 rot.kind + "\"}";
            first = false;
        }
        o += "], \"gaps\": [";
        first = true;
        for (const interval &gap : s.gaps) {
            o += first ? "" : ", ";
            o += "{\"from\": " + quoted(iso(gap.from)) + ", \"to\": " + quoted(iso(gap.to)) + "}";
            first = false;
        }
        o += std::string("], \"stale\": ") + (s.stale ? "true" : "false");
        o += ", \"reaches\": ";
        // reaches appears only when a limit was given and the summary reached or projected it.
        // Otherwise it is null.
        o += limit && s.has_reaches ? quoted(iso(s.reaches)) : std::string("null");
        o += "}";
    }
    *out += series.empty() ? "]}\n" : "\n]}\n";
}

void write_csv(std::string *out, const std::vector<series_report> &series)
{
    *out += "log,file,records,first,last,size,growth_1d,growth_7d,growth_all,rotations,gaps,"
            "stale,reaches\n";
    for (const series_report &r : series) {
        const series_summary &s = r.summary;
        std::string &o = *out;
        o += csv_field(*r.log) + "," + csv_field(r.state->name) + "," + unsigned_text(s.records);
        // Times and numbers are written bare. Only the log and the file name pass through
        // csv_field.
        o += "," + iso(s.first) + "," + iso(s.last) + "," + unsigned_text(s.size);
        for (int w = 0; w < 3; ++w) {
            o += "," + (s.has_growth[w] ? number(s.growth[w]) : std::string());
        }
        // This is the total number of rotations. The JSON lists only the ones the state still
        // keeps.
        o += "," + unsigned_text(r.state->rotation_count) + "," + unsigned_text(s.gaps.size());
        o += std::string(",") + (s.stale ? "true" : "false") + ",";
        o += s.has_reaches ? iso(s.reaches) : std::string();
        o += "\n";
    }
}

void write_table(std::string *out, std::int64_t until, const std::vector<series_report> &series)
{
    // Pointers are sorted so the summaries are not copied. stable_sort keeps the input order among
    // equal growth.
    std::vector<const series_report *> ranked(series.size());
    std::transform(series.begin(), series.end(), ranked.begin(),
                   [](const series_report &r) { return &r; });
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto *a, const auto *b) {
        return ranking_growth(a->summary) > ranking_growth(b->summary);
    });
    char line[512];
    // The header widths match the row format below, so the columns line up.
    std::snprintf(line, sizeof line, "%14s  %9s  %8s  %-16s  %s\n", "GROWTH", "SIZE", "RECORDS",
                  "LAST", "FILE [LOG]");
    *out += line;
    for (const series_report *r : ranked) {
        const series_summary &s = r->summary;
        const double growth = ranking_growth(s);
        // The temporary string's c_str() stays valid until the end of the full expression, which
        // covers the snprintf call.
        std::snprintf(line, sizeof line, "%14s  %9s  %8llu  %-16s  ",
                      growth < 0 ? "-" : (human_size(growth) + "/day").c_str(),
                      human_size(static_cast<double>(s.size)).c_str(),
                      static_cast<unsigned long long>(s.records), short_time(s.last).c_str());
        *out += line + series_name(*r) + "\n";
    }
    // The rotations, latest first, the gaps and the stale series, each
    // section a few lines.
    std::string rotations;
    std::string gaps;
    std::string stale;
    std::size_t rotation_lines = 0;
    std::size_t gap_lines = 0;
    for (const series_report *r : ranked) {
        const auto &list = r->state->rotations;
        // At most the last three rotations per series are shown, newest first. Series are taken in
        // rank order, so the fastest-growing ones fill the cap first. The counter keeps counting
        // past the cap but adds no more lines.
        for (std::size_t k = 0; k < std::min(list.size(), TABLE_LINES_A_SERIES); ++k) {
            const rotation &rot = list[list.size() - 1 - k];
            if (++rotation_lines <= TABLE_LINES) {
                rotations += "  " + short_time(rot.at) + "  " + rot.kind + ", " +
                             human_size(static_cast<double>(rot.size_before)) + " to " +
                             human_size(static_cast<double>(rot.size_after)) + "  " +
                             series_name(*r) + "\n";
            }
        }
        const auto &g = r->summary.gaps;
        for (std::size_t k = 0; k < std::min(g.size(), TABLE_LINES_A_SERIES); ++k) {
            // series_summarize sorts gaps by start, so counting back from the end shows the latest
            // first.
            const interval &gap = g[g.size() - 1 - k];
            if (++gap_lines <= TABLE_LINES) {
                gaps += "  " + short_time(gap.from) + " to " + short_time(gap.to) + " (" +
                        duration(gap.to - gap.from) + ")  " + series_name(*r) + "\n";
            }
        }
        // Stale series have no cap. Each stale series adds one line.
        if (r->summary.stale) {
            stale += "  last record " + short_time(r->summary.last) + "  " + series_name(*r) + "\n";
        }
    }
    // A section with no lines is left out, heading included.
    if (!rotations.empty()) {
        *out += "\nRotations, the latest first:\n" + rotations;
    }
    if (!gaps.empty()) {
        *out += "\nGaps, longer than twice the series' usual interval:\n" + gaps;
    }
    if (!stale.empty()) {
        *out += "\nStale, nothing logged for more than twice the usual interval at " +
                short_time(until) + ":\n" + stale;
    }
}

void write_openmetrics_head(std::string *out)
{
    *out += "# TYPE morlith_file_size_bytes gauge\n"
            "# HELP morlith_file_size_bytes Size in bytes of a file, as its growth log recorded "
            "it.\n";
}

std::string openmetrics_labels(const std::string &log, const std::string &name)
{
    // Both values go through label_value before being placed between the quotes of the label set.
    return "{log=\"" + label_value(log.data(), log.size()) + "\",file=\"" +
           label_value(name.data(), name.size()) + "\"}";
}

void write_openmetrics_sample(std::string *out, const std::string &labels, std::uint64_t size,
                              std::int64_t t)
{
    char text[64];
    // A sample line is the metric name, the labels, a space, the size, a space and t as an
    // integer.
    std::snprintf(text, sizeof text, " %" PRIu64 " %lld\n", size, static_cast<long long>(t));
    *out += "morlith_file_size_bytes";
    *out += labels;
    *out += text;
}
