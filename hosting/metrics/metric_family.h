#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hosting::metrics {

enum class MetricType { counter, gauge, histogram };

// Name parts joined the way metric names are built: namespace, subsystem and
// name with "_", empty parts left out; no name at all gives an empty name.
struct MetricOptions {
  std::string ns;
  std::string subsystem;
  std::string name;
  std::string help;

  std::string full_name() const;
};

// One labelled series at the moment it was read.
struct Sample {
  std::vector<std::string> label_values;         // in the order of the family's label names
  double value = 0;                              // counter, gauge
  std::vector<std::uint64_t> cumulative_counts;  // histogram: one per upper bound
  std::uint64_t count = 0;                       // histogram: every observation (+Inf)
  double sum = 0;                                // histogram
};

// A metric and all its series, as read for exposition.
struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::counter;
  std::vector<std::string> label_names;
  std::vector<double> upper_bounds;  // histogram
  std::vector<Sample> samples;       // sorted by label values
};

// Something a registry reads at every scrape. Thread-safe: collect() runs
// concurrently with recording and with other scrapes.
class Collector {
 public:
  virtual ~Collector() = default;
  // The names of the families collect() appends, known before any series.
  virtual std::vector<std::string> family_names() const = 0;
  // Appends at most one family per declared name. A collector that cannot
  // read its source throws; the registry turns that into a failed gather.
  virtual void collect(std::vector<MetricFamily>& out) const = 0;
};

// Throws std::invalid_argument unless `name` is a valid metric name and
// every label name is valid, unreserved ("__" prefix), unique and, for a
// histogram, not "le": names are fixed in code, so a bad one is a
// programming error that would otherwise break every scrape.
void check_names(std::string_view name, const std::vector<std::string>& label_names,
                 MetricType type);

}  // namespace hosting::metrics
