// Label values of the Prometheus text formats (the exposition of
// morlith-metrics, the OpenMetrics of morlith-report).
#pragma once

#include <cstddef>
#include <string>

// `text` as a label value: valid UTF-8, every byte that is not part of a
// valid sequence turned into U+FFFD, and backslash, double quote and line
// feed escaped as the formats ask.
std::string label_value(const char *text, std::size_t len);
