#include "series.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

constexpr std::int64_t DAY = 86400;
constexpr std::int64_t WEEK = 7 * DAY;

// The first span of a chart's bins, doubled as the series goes on.
constexpr std::int64_t FIRST_CHART_SPAN = 3600;

constexpr std::size_t RING = WINDOW_POINTS + 2;

// A place in a ring of `size` places, `at` being less than twice that: no
// division, which a record's path would pay for every record.
std::size_t wrap(std::size_t at, std::size_t size)
{
    return at >= size ? at - size : at;
}

void window_init(growth_window *w, std::int64_t width)
{
    w->width = width;
    w->spacing = width / static_cast<std::int64_t>(WINDOW_POINTS);
    w->head = 0;
    w->count = 0;
}

const increase_point &window_point(const growth_window &w, std::size_t i)
{
    return w.points[wrap(w.head + i, RING)];
}

void window_add(growth_window *w, std::int64_t t, double increase)
{
    // Points lie at least `spacing` apart, so the ring's places outnumber
    // those a window can hold: once it is full, the oldest point, which has
    // left the window, gives way. None is dropped sooner; the window's
    // first point is sought when the report is made.
    if (w->count == 0 || t - w->newest >= w->spacing) {
        if (w->count == RING) {
            w->head = wrap(w->head + 1, RING);
            --w->count;
        }
        w->points[wrap(w->head + w->count, RING)] = increase_point{t, increase};
        ++w->count;
        w->newest = t;
    }
}

// The growth in bytes a day over the window that ends at the last record
// (`last`, with the increase `increase`): from the first point in it.
bool window_growth(const growth_window &w, std::int64_t last, double increase, double *per_day)
{
    for (std::size_t i = 0; i < w.count; ++i) {
        const increase_point &p = window_point(w, i);
        if (p.t >= last - w.width) {
            if (last <= p.t) {
                return false;
            }
            *per_day = (increase - p.increase) / static_cast<double>(last - p.t) * DAY;
            return true;
        }
    }
    return false;
}

// Counts an interval between records of `length` seconds for the median.
void add_length(series_state *s, std::int64_t length)
{
    auto &lengths = s->lengths;
    const auto at =
        std::lower_bound(lengths.begin(), lengths.end(), length,
                         [](const auto &entry, std::int64_t l) { return entry.first < l; });
    if (at != lengths.end() && at->first == length) {
        ++at->second;
        return;
    }
    lengths.insert(at, {length, 1});
    if (lengths.size() <= MAX_LISTED) {
        return;
    }
    // Too many different lengths: the two closest become one, at the one
    // that came more often.
    std::size_t closest = 0;
    for (std::size_t i = 1; i + 1 < lengths.size(); ++i) {
        if (lengths[i + 1].first - lengths[i].first <
            lengths[closest + 1].first - lengths[closest].first) {
            closest = i;
        }
    }
    auto &a = lengths[closest];
    const auto &b = lengths[closest + 1];
    a.first = a.second >= b.second ? a.first : b.first;
    a.second += b.second;
    lengths.erase(lengths.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
}

// Keeps the interval among the MAX_LISTED longest.
void add_longest(series_state *s, std::int64_t length, const interval &span)
{
    auto &heap = s->longest;
    const auto longer = [](const auto &a, const auto &b) { return a.first > b.first; };
    if (heap.size() < MAX_LISTED) {
        heap.emplace_back(length, span);
        std::push_heap(heap.begin(), heap.end(), longer);
    } else if (length > heap.front().first) {
        std::pop_heap(heap.begin(), heap.end(), longer);
        heap.back() = {length, span};
        std::push_heap(heap.begin(), heap.end(), longer);
    }
}

void add_to_chart(series_state *s, std::int64_t t, std::uint64_t size)
{
    if (s->bins.empty()) {
        return;
    }
    if (s->chart_span == 0) {
        s->chart_origin = t;
        s->chart_span = FIRST_CHART_SPAN;
    }
    // A time past the bins' span doubles it, each bin taking two.
    while (t - s->chart_origin >= s->chart_span) {
        for (std::size_t i = 0; i < CHART_BINS / 2; ++i) {
            chart_bin a = s->bins[2 * i];
            const chart_bin &b = s->bins[2 * i + 1];
            if (a.count == 0) {
                a = b;
            } else if (b.count != 0) {
                a.count += b.count;
                a.min = std::min(a.min, b.min);
                a.max = std::max(a.max, b.max);
                a.last_t = b.last_t;
                a.last = b.last;
            }
            s->bins[i] = a;
        }
        std::fill(s->bins.begin() + CHART_BINS / 2, s->bins.end(), chart_bin{});
        s->chart_span *= 2;
    }
    chart_bin &bin =
        s->bins[static_cast<std::size_t>(static_cast<double>(t - s->chart_origin) /
                                         static_cast<double>(s->chart_span) * CHART_BINS)];
    if (bin.count == 0) {
        bin = chart_bin{1, size, size, t, size, t, size};
        return;
    }
    ++bin.count;
    bin.min = std::min(bin.min, size);
    bin.max = std::max(bin.max, size);
    bin.last_t = t;
    bin.last = size;
}

// Takes a record, in order of time, into the series' figures.
void take(series_state *s, const held_record &r, std::uint64_t limit,
          std::vector<taken_record> *taken)
{
    if (!s->started) {
        s->started = true;
        s->first = r.t;
        s->increase = 0;
    } else {
        const std::int64_t length = r.t - s->last;
        // Two runs in one second tell nothing of the interval of logging.
        if (length > 0) {
            add_length(s, length);
            add_longest(s, length, interval{s->last, r.t});
        }
        if (r.size < s->size) {
            // A drop in size is a rotation: the size after it is growth
            // since it. The birth time tells a new file from a truncation.
            const char *kind = "unknown";
            if (r.created[0] != 0 && s->created[0] != 0) {
                const bool same = r.created[0] == s->created[0] && r.created[1] == s->created[1];
                kind = same ? "truncated" : "new file";
            }
            s->rotations.push_back(rotation{r.t, s->size, r.size, kind});
            if (s->rotations.size() > MAX_LISTED) {
                s->rotations.pop_front();
            }
            ++s->rotation_count;
            s->increase += static_cast<double>(r.size);
        } else {
            s->increase += static_cast<double>(r.size - s->size);
        }
    }
    s->last = r.t;
    s->size = r.size;
    s->created[0] = r.created[0];
    s->created[1] = r.created[1];
    window_add(&s->day, r.t, s->increase);
    window_add(&s->week, r.t, s->increase);
    if (limit > 0) {
        if (r.size < limit) {
            s->reached = false;
        } else if (!s->reached) {
            s->reached = true;
            s->reached_at = r.t;
        }
    }
    add_to_chart(s, r.t, r.size);
    if (taken != nullptr) {
        taken->push_back(taken_record{r.t, r.size});
    }
}

} // namespace

void series_init(series_state *s, std::size_t log, std::string name, bool chart)
{
    *s = series_state{};
    s->log = log;
    s->successor = SIZE_MAX;
    s->name = std::move(name);
    window_init(&s->day, DAY);
    window_init(&s->week, WEEK);
    if (chart) {
        s->bins.assign(CHART_BINS, chart_bin{});
    }
}

void series_add(series_state *s, std::int64_t t, const log_record &record, std::uint64_t limit,
                std::vector<taken_record> *taken)
{
    held_record h{};
    h.t = t;
    h.size = record.size;
    h.sequence = s->sequence++;
    if (record.created_len == TIMESTAMP_LEN) {
        std::memcpy(&h.created[0], record.created, 8);
        std::memcpy(&h.created[1], record.created + TIMESTAMP_LEN - 8, 8);
    }
    ++s->records;
    // Held in order of time, and of the log where times are equal: a record
    // later than those held (nearly every one) goes at the end of the ring.
    constexpr std::size_t RING_HELD = HELD + 1;
    std::size_t at = s->held_count;
    while (at > 0 && s->held[wrap(s->held_head + at - 1, RING_HELD)].t > t) {
        s->held[wrap(s->held_head + at, RING_HELD)] =
            s->held[wrap(s->held_head + at - 1, RING_HELD)];
        --at;
    }
    s->held[wrap(s->held_head + at, RING_HELD)] = h;
    ++s->held_count;
    if (s->held_count > HELD) {
        take(s, s->held[s->held_head], limit, taken);
        s->held_head = wrap(s->held_head + 1, RING_HELD);
        --s->held_count;
    }
}

void series_flush(series_state *s, std::uint64_t limit, std::vector<taken_record> *taken)
{
    for (std::size_t i = 0; i < s->held_count; ++i) {
        take(s, s->held[wrap(s->held_head + i, HELD + 1)], limit, taken);
    }
    s->held_count = 0;
}

series_summary series_summarize(const series_state &s, std::int64_t until, std::uint64_t limit)
{
    series_summary out{};
    out.records = s.records;
    out.first = s.first;
    out.last = s.last;
    out.size = s.size;
    out.has_growth[0] = window_growth(s.day, s.last, s.increase, &out.growth[0]);
    out.has_growth[1] = window_growth(s.week, s.last, s.increase, &out.growth[1]);
    out.has_growth[2] = s.last > s.first;
    out.growth[2] =
        out.has_growth[2] ? s.increase / static_cast<double>(s.last - s.first) * DAY : 0;
    // The median interval, the gaps longer than twice it, in order of time.
    std::uint64_t total = 0;
    for (const auto &[length, count] : s.lengths) {
        total += count;
    }
    std::uint64_t seen = 0;
    for (const auto &[length, count] : s.lengths) {
        seen += count;
        if (2 * seen >= total) {
            out.median = length;
            break;
        }
    }
    if (out.median > 0) {
        for (const auto &[length, span] : s.longest) {
            if (length > 2 * out.median) {
                out.gaps.push_back(span);
            }
        }
        std::sort(out.gaps.begin(), out.gaps.end(),
                  [](const interval &a, const interval &b) { return a.from < b.from; });
        out.stale = until - s.last > 2 * out.median;
    }
    if (limit > 0) {
        if (s.reached) {
            out.has_reaches = true;
            out.reaches = s.reached_at;
        } else if (out.has_growth[1] && out.growth[1] > 0) {
            out.has_reaches = true;
            out.reaches = s.last + static_cast<std::int64_t>(std::ceil(
                                       static_cast<double>(limit - s.size) / out.growth[1] * DAY));
        }
    }
    return out;
}
