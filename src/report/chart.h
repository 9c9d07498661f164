// The chart of morlith-report: the size of every series over time, as an
// SVG document that any browser shows. One colour and one legend entry a
// series; a time axis in local time whose ticks read well from hours to
// years; a size axis in units of 1024, logarithmic where the sizes span
// more than two decades; gaps drawn as breaks, rotations marked; each
// series thinned to the largest and smallest size of each pixel column, so
// that a long history draws as fast as a short one.
#pragma once

#include <string>
#include <vector>

#include "report_output.h"

// The document's size in pixels: its width, and the height of its plot
// (the legend below adds to the whole height).
inline constexpr int CHART_WIDTH = 960;
inline constexpr int CHART_PLOT_HEIGHT = 400;

// Appends the chart of `series` (whose states hold their bins) to `out`.
void write_chart(std::string *out, const std::vector<series_report> &series);
