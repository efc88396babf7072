#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosting::statistics {

// What one RequestStatistics recorded in one minute.
struct RecordedMinute {
  std::vector<std::int64_t> durations;  // nanoseconds, one per request, in no fixed order
  std::int64_t total = 0;               // nanoseconds, the sum of durations
  std::int64_t drops = 0;
};

// One minute's figures. Rates and times are single precision on purpose:
// the collector reads them as such, and the line shows them rounded.
struct StatisticsReport {
  std::string name;
  std::int64_t tm = 0;  // seconds since the Unix epoch, when computed
  std::int64_t pid = 0;
  float qps = 0;  // requests per second over the minute
  std::int64_t drops = 0;
  float avg = 0;  // milliseconds, from the total cut to whole milliseconds
  float med = 0;  // milliseconds, the rank values below likewise
  float t90 = 0;
  float t99 = 0;
  float t99p9 = 0;
};

// Computes the report of `minute`. The rank values are the h-th, t-th,
// o-th and p-th largest durations for h = n/2, t = h/5, o = t/10,
// p = o/10 (integer divisions); a rank of 0 falls back to the largest, and
// a single request gives its duration everywhere.
StatisticsReport compute_report(std::string name, std::int64_t pid, RecordedMinute minute,
                                std::int64_t unix_seconds);

// The content of the request statistics stat entry.
std::string report_line(const StatisticsReport& report);

// The report as one JSON object, keys in the collector's order, no trailing
// newline.
std::string report_json(const StatisticsReport& report);

// The shortest decimal text that reads back as `value` in single precision,
// plain for magnitudes from 1e-6 up to 1e21 and in exponent form outside
// them (1e-7, 1e+21); whole values carry no fraction.
void append_shortest_float(std::string& out, float value);

}  // namespace hosting::statistics
