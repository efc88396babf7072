#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// The Prometheus text exposition format, version 0.0.4: per family a HELP
// and a TYPE line, then one line per series (a histogram: its buckets with
// "le" after the other labels, then _sum and _count). Labels are written in
// the order of the family's label names.
std::string write_text(const std::vector<MetricFamily>& families);

// A sample value as the exposition writes it: the shortest text that reads
// back as the same number, in exponent form below 1e-4 and from 1e6 on;
// "+Inf", "-Inf" and "NaN" for the special values.
std::string format_value(double value);

}  // namespace hosting::metrics
