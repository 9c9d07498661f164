#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "log_record.h"
#include "utf8.h"
#include "zone.h"

namespace {

constexpr int LEFT = 84;
constexpr int RIGHT = 24;
constexpr int TOP = 44;
constexpr int PLOT_WIDTH = CHART_WIDTH - LEFT - RIGHT;
constexpr int LEGEND_ROW = 20;
constexpr int LEGEND_COLUMNS = 2;

constexpr std::int64_t MINUTE = 60;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

// Twenty colours that stay apart from each other on white; past twenty,
// they come round again with a dashed line.
const char *const COLOURS[] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
    "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#e7ba52", "#637939", "#ad494a",
    "#7b4173", "#3182bd", "#e6550d", "#31a354", "#756bb1", "#636363",
};
constexpr std::size_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];

const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A step between ticks of the time axis: seconds, or whole months.
struct time_step {
    std::int64_t seconds;
    int months;
};

const time_step STEPS[] = {
    {MINUTE, 0},   {5 * MINUTE, 0}, {15 * MINUTE, 0}, {30 * MINUTE, 0}, {HOUR, 0},    {3 * HOUR, 0},
    {6 * HOUR, 0}, {12 * HOUR, 0},  {DAY, 0},         {2 * DAY, 0},     {7 * DAY, 0}, {0, 1},
    {0, 3},        {0, 6},          {0, 12},          {0, 24},          {0, 60},      {0, 120},
};

// A pixel column of a series: the sizes whose records fall in it.
struct column {
    double x_first;
    double x_last;
    std::int64_t first_t;
    std::int64_t last_t;
    std::uint64_t min;
    std::uint64_t max;
    std::uint64_t first;
    std::uint64_t last;
};

// The mapping of times and sizes to the plot.
struct axes {
    std::int64_t t0;
    std::int64_t t1;
    bool logarithmic;
    double low;
    double high;
};

double x_of(const axes &a, std::int64_t t)
{
    return LEFT + static_cast<double>(t - a.t0) / static_cast<double>(a.t1 - a.t0) * PLOT_WIDTH;
}

double y_of(const axes &a, std::uint64_t size)
{
    double fraction = 0;
    if (a.logarithmic) {
        const double s = std::max(static_cast<double>(size), a.low);
        fraction = (std::log2(s) - std::log2(a.low)) / (std::log2(a.high) - std::log2(a.low));
    } else {
        fraction = (static_cast<double>(size) - a.low) / (a.high - a.low);
    }
    return TOP + CHART_PLOT_HEIGHT - fraction * CHART_PLOT_HEIGHT;
}

std::string fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// `text` as XML character data: valid UTF-8, control characters (which XML
// forbids) as U+FFFD, markup characters escaped.
std::string xml_text(const std::string &text)
{
    std::string out;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_char_len(bytes + i, text.size() - i);
        const unsigned char c = bytes[i];
        if ((n == 1 && c >= 0x80) || (c < 0x20 && c != '\t') || c == 0x7F) {
            out += "\xEF\xBF\xBD";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

// The local calendar fields of `t`: year, month (1 to 12), day, hour, minute.
struct local_fields {
    int year;
    int month;
    int day;
    int hour;
    int minute;
};

local_fields fields_of(std::int64_t t)
{
    char text[ISO_BUFFER_SIZE] = {};
    format_iso(t, text);
    // The text is format_iso's own: "YYYY-MM-DDThh:mm...", or a count of
    // seconds for a time the calendar cannot give, which has no fields
    // (and is labelled as the first of January, a label always valid).
    local_fields f{0, 1, 1, 0, 0};
    const std::size_t len = std::strlen(text);
    if (len < 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':') {
        return f;
    }
    const auto number = [&text](std::size_t at, std::size_t digits) {
        int n = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    f.year = number(0, 4);
    f.month = number(5, 2);
    f.day = number(8, 2);
    f.hour = number(11, 2);
    f.minute = number(14, 2);
    return f;
}

// The instant of a local time, the earlier where it is ambiguous.
std::int64_t instant_of(zone_day *cache, std::int64_t local)
{
    std::int64_t out[2];
    std::int64_t gap = 0;
    return instants_of(cache, local, out, &gap) > 0 ? out[0] : gap;
}

std::string tick_label(const time_step &step, std::int64_t t, bool first)
{
    const local_fields f = fields_of(t);
    char text[64];
    if (step.months >= 12) {
        std::snprintf(text, sizeof text, "%d", f.year);
    } else if (step.months > 0) {
        std::snprintf(text, sizeof text, "%s %d", MONTHS[f.month - 1], f.year);
    } else if (step.seconds >= DAY) {
        std::snprintf(text, sizeof text, "%d %s", f.day, MONTHS[f.month - 1]);
    } else if (first || (f.hour == 0 && f.minute == 0)) {
        std::snprintf(text, sizeof text, "%02d:%02d %d %s", f.hour, f.minute, f.day,
                      MONTHS[f.month - 1]);
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d", f.hour, f.minute);
    }
    return text;
}

// The ticks of the time axis between t0 and t1, on round local times.
std::vector<std::pair<std::int64_t, std::string>> time_ticks(std::int64_t t0, std::int64_t t1)
{
    const std::int64_t span = t1 - t0;
    time_step step = STEPS[sizeof STEPS / sizeof STEPS[0] - 1];
    for (const time_step &s : STEPS) {
        const std::int64_t approx =
            s.seconds > 0 ? s.seconds : static_cast<std::int64_t>(s.months) * 30 * DAY;
        if (span / approx <= 8) {
            step = s;
            break;
        }
    }
    std::vector<std::pair<std::int64_t, std::string>> ticks;
    zone_day cache;
    zone_day_init(&cache);
    // The first tick at or before t0: a local time on the step's grid, or
    // the first of a month on it.
    std::int64_t first = 0;
    int first_month = 0;
    if (step.months == 0) {
        const std::int64_t base = step.seconds >= DAY ? DAY : step.seconds;
        first = (t0 + utc_offset(t0)) / base * base;
    } else {
        const local_fields f = fields_of(t0);
        first_month = (f.year * 12 + f.month - 1) / step.months * step.months;
    }
    for (int k = 0; k < 64; ++k) {
        const int month = first_month + k * step.months;
        const std::int64_t local =
            step.months == 0
                ? first + k * step.seconds
                : days_from_civil(month / 12, static_cast<unsigned>(month % 12 + 1), 1) * DAY;
        const std::int64_t t = instant_of(&cache, local);
        if (t > t1) {
            break;
        }
        if (t >= t0) {
            ticks.emplace_back(t, tick_label(step, t, ticks.empty()));
        }
    }
    return ticks;
}

// A size on the size axis: in the unit of 1024 of the largest tick, with
// as many decimals as the ticks' step needs, so that the labels agree.
// On a logarithmic axis each tick, a power of two, is a whole number in a
// unit of its own.
std::string axis_size(double value, const std::vector<double> &ticks, bool logarithmic)
{
    static const char *const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double unit = 1;
    int index = 0;
    const double largest = logarithmic ? value : ticks.back();
    while (largest / unit >= 1024 && index < 6) {
        unit *= 1024;
        ++index;
    }
    const double step = !logarithmic && ticks.size() > 1 ? (ticks[1] - ticks[0]) / unit : 1;
    const int decimals = step >= 1 || value == 0 ? 0 : step >= 0.1 ? 1 : 2;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value / unit, UNITS[index]);
    return text;
}

// The ticks of a linear size axis from 0 to `*high` (raised to the last
// tick), at round numbers of one unit of 1024.
std::vector<double> size_ticks(double *high)
{
    double unit = 1;
    while (*high / unit >= 1024 && unit < 1e18) {
        unit *= 1024;
    }
    const double span = *high / unit;
    static const double CANDIDATES[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500};
    const double *found = std::find_if(std::begin(CANDIDATES), std::end(CANDIDATES),
                                       [span](double step) { return span / step <= 6; });
    const double step = found != std::end(CANDIDATES) ? *found : 1000;
    std::vector<double> ticks;
    // Counted in whole steps, so that no sum of fractions drifts a tick.
    for (int i = 0; i * step < span + step * 0.999; ++i) {
        ticks.push_back(i * step * unit);
    }
    *high = ticks.back() > 0 ? ticks.back() : unit;
    return ticks;
}

// The columns of a series: its bins, merged where they fall in one pixel
// column.
std::vector<column> columns_of(const axes &a, const series_state &s)
{
    std::vector<column> out;
    for (const chart_bin &b : s.bins) {
        if (b.count == 0) {
            continue;
        }
        const double x_first = x_of(a, b.first_t);
        if (!out.empty() && std::floor(out.back().x_first) == std::floor(x_first)) {
            column &c = out.back();
            c.min = std::min(c.min, b.min);
            c.max = std::max(c.max, b.max);
            c.last_t = b.last_t;
            c.last = b.last;
            c.x_last = x_of(a, b.last_t);
            continue;
        }
        out.push_back(
            column{x_first, x_of(a, b.last_t), b.first_t, b.last_t, b.min, b.max, b.first, b.last});
    }
    return out;
}

// True when one of `gaps` lies between the columns a and b.
bool gap_between(const std::vector<interval> &gaps, const column &a, const column &b)
{
    return std::any_of(gaps.begin(), gaps.end(),
                       [&](const interval &g) { return g.from >= a.last_t && g.to <= b.first_t; });
}

// The path of a series: its columns, a vertical stroke where a column holds
// several sizes, a move (a break) across each gap.
std::string path_of(const axes &a, const std::vector<column> &columns,
                    const std::vector<interval> &gaps)
{
    std::string d;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const column &c = columns[i];
        const bool move = i == 0 || gap_between(gaps, columns[i - 1], c);
        d += (move ? "M" : "L") + fixed(c.x_first) + "," + fixed(y_of(a, c.first));
        if (c.min != c.max) {
            const double x = (c.x_first + c.x_last) / 2;
            d += "L" + fixed(x) + "," + fixed(y_of(a, c.max)) + "L" + fixed(x) + "," +
                 fixed(y_of(a, c.min));
        }
        d += "L" + fixed(c.x_last) + "," + fixed(y_of(a, c.last));
    }
    return d;
}

} // namespace

void write_chart(std::string *out, const std::vector<series_report> &series)
{
    axes a{INT64_MAX, INT64_MIN, false, 0, 0};
    double smallest = 0;
    double largest = 0;
    bool any = false;
    for (const series_report &r : series) {
        a.t0 = std::min(a.t0, r.summary.first);
        a.t1 = std::max(a.t1, r.summary.last);
        for (const chart_bin &b : r.state->bins) {
            if (b.count == 0) {
                continue;
            }
            largest = std::max(largest, static_cast<double>(b.max));
            if (b.min > 0 && (!any || static_cast<double>(b.min) < smallest)) {
                smallest = static_cast<double>(b.min);
                any = true;
            }
        }
    }
    if (series.empty()) {
        a.t0 = 0;
        a.t1 = HOUR;
    } else if (a.t1 <= a.t0) {
        a.t0 -= HOUR / 2;
        a.t1 += HOUR / 2;
    }
    std::vector<double> y_ticks;
    // Sizes over more than two decades read best on a logarithmic axis,
    // in powers of two.
    a.logarithmic = any && largest > 100 * smallest;
    if (a.logarithmic) {
        a.low = std::exp2(std::floor(std::log2(smallest)));
        a.high = std::exp2(std::ceil(std::log2(largest)));
        const double decades = std::log2(a.high) - std::log2(a.low);
        const double every = decades <= 8 ? 1 : decades <= 20 ? 5 : 10;
        // On round powers: 1 KiB, 32 KiB, 1 MiB, 32 MiB ...
        const double first = std::ceil(std::log2(a.low) / every) * every;
        for (int i = 0; first + i * every <= std::log2(a.high); ++i) {
            y_ticks.push_back(std::exp2(first + i * every));
        }
    } else {
        a.low = 0;
        a.high = std::max(largest, 1.0);
        y_ticks = size_ticks(&a.high);
    }
    const int legend_rows = static_cast<int>((series.size() + LEGEND_COLUMNS - 1) / LEGEND_COLUMNS);
    const int height = TOP + CHART_PLOT_HEIGHT + 56 + legend_rows * LEGEND_ROW + 8;
    char head[512];
    std::snprintf(head, sizeof head,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\" "
                  "data-plot-x=\"%d\" data-plot-y=\"%d\" data-plot-width=\"%d\" "
                  "data-plot-height=\"%d\" data-t0=\"%lld\" data-t1=\"%lld\">\n",
                  CHART_WIDTH, height, CHART_WIDTH, height, LEFT, TOP, PLOT_WIDTH,
                  CHART_PLOT_HEIGHT, static_cast<long long>(a.t0), static_cast<long long>(a.t1));
    *out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    *out += head;
    *out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    const char *zone = std::getenv("TZ");
    *out += "<text x=\"" + std::to_string(LEFT) +
            "\" y=\"24\" font-size=\"15\" font-weight=\"bold\">Size over time, " +
            std::to_string(series.size()) + (series.size() == 1 ? " file" : " files") +
            " (local time" + (zone != nullptr && *zone != '\0' ? ", " + xml_text(zone) : "") +
            ")</text>\n";
    // Grid and axes.
    *out += "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    for (const double v : y_ticks) {
        const std::string y = fixed(y_of(a, static_cast<std::uint64_t>(v)));
        *out += "<line x1=\"";
        *out += std::to_string(LEFT);
        *out += "\" x2=\"";
        *out += std::to_string(LEFT + PLOT_WIDTH);
        *out += "\" y1=\"";
        *out += y;
        *out += "\" y2=\"";
        *out += y;
        *out += "\"/>\n";
    }
    const auto ticks = time_ticks(a.t0, a.t1);
    for (const auto &[t, label] : ticks) {
        const std::string x = fixed(x_of(a, t));
        *out += "<line x1=\"";
        *out += x;
        *out += "\" x2=\"";
        *out += x;
        *out += "\" y1=\"";
        *out += std::to_string(TOP);
        *out += "\" y2=\"";
        *out += std::to_string(TOP + CHART_PLOT_HEIGHT);
        *out += "\"/>\n";
    }
    *out += "</g>\n<g fill=\"#333\">\n";
    for (const double v : y_ticks) {
        *out += "<text x=\"" + std::to_string(LEFT - 6) + "\" y=\"" +
                fixed(y_of(a, static_cast<std::uint64_t>(v)) + 4) + "\" text-anchor=\"end\">" +
                axis_size(v, y_ticks, a.logarithmic) + "</text>\n";
    }
    for (const auto &[t, label] : ticks) {
        // A label that would run past an edge of the document keeps inside.
        const double x = x_of(a, t);
        const double half = static_cast<double>(label.size()) * 3.5;
        const char *anchor = x + half > CHART_WIDTH ? "end" : x - half < 0 ? "start" : "middle";
        *out += "<text x=\"" + fixed(x) + "\" y=\"" + std::to_string(TOP + CHART_PLOT_HEIGHT + 18) +
                "\" text-anchor=\"" + anchor + "\">" + label + "</text>\n";
    }
    *out += "</g>\n<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(TOP) +
            "\" width=\"" + std::to_string(PLOT_WIDTH) + "\" height=\"" +
            std::to_string(CHART_PLOT_HEIGHT) + "\" fill=\"none\" stroke=\"#999\"/>\n";
    // The series, then their rotations, then the legend.
    for (std::size_t i = 0; i < series.size(); ++i) {
        const series_report &r = series[i];
        const char *colour = COLOURS[i % COLOUR_COUNT];
        const std::vector<column> columns = columns_of(a, *r.state);
        *out += "<path class=\"series\" data-series=\"" + std::to_string(i) + "\" fill=\"none\" " +
                "stroke=\"" + colour + "\" stroke-width=\"2\" stroke-linejoin=\"round\"" +
                (i >= COLOUR_COUNT ? " stroke-dasharray=\"6 3\"" : "") + " d=\"" +
                path_of(a, columns, r.summary.gaps) + "\"/>\n";
        if (columns.size() == 1 && columns[0].first_t == columns[0].last_t) {
            *out += "<circle cx=\"" + fixed(columns[0].x_first) + "\" cy=\"" +
                    fixed(y_of(a, columns[0].first)) + "\" r=\"3\" fill=\"" + colour + "\"/>\n";
        }
        for (const rotation &rot : r.state->rotations) {
            *out += "<circle class=\"rotation\" data-series=\"" + std::to_string(i) + "\" cx=\"" +
                    fixed(x_of(a, rot.at)) + "\" cy=\"" + fixed(y_of(a, rot.size_after)) +
                    "\" r=\"3.5\" fill=\"white\" stroke=\"" + colour +
                    "\" stroke-width=\"1.5\"/>\n";
        }
    }
    const int legend_top = TOP + CHART_PLOT_HEIGHT + 44;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const series_report &r = series[i];
        const int x = LEFT + static_cast<int>(i % LEGEND_COLUMNS) * (PLOT_WIDTH / LEGEND_COLUMNS);
        const int y = legend_top + static_cast<int>(i / LEGEND_COLUMNS) * LEGEND_ROW;
        *out += "<rect class=\"swatch\" x=\"" + std::to_string(x) + "\" y=\"" +
                std::to_string(y - 9) + "\" width=\"18\" height=\"10\" fill=\"" +
                COLOURS[i % COLOUR_COUNT] + "\"/>\n";
        *out += "<text class=\"legend\" x=\"" + std::to_string(x + 24) + "\" y=\"" +
                std::to_string(y) + "\">" + xml_text(r.state->name) + " [" + xml_text(*r.log) +
                "]</text>\n";
    }
    *out += "<text x=\"" + std::to_string(CHART_WIDTH - RIGHT) + "\" y=\"" +
            std::to_string(TOP - 8) +
            "\" text-anchor=\"end\" fill=\"#666\">rings mark rotations; breaks, gaps</text>\n";
    *out += "</svg>\n";
}
