#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hosting/metrics/metric_family.h"
#include "hosting/metrics/metric_vec.h"

namespace hosting::metrics {

// One bucketed histogram series. Observing is lock-free: one atomic add on
// the bucket and one on the sum.
class Histogram {
 public:
  // `upper_bounds` is ascending and outlives the series (its vector owns it).
  explicit Histogram(std::span<const double> upper_bounds);

  // Counts `value` in the first bucket whose upper bound is not below it,
  // or in +Inf past the last bound.
  void observe(double value) noexcept;

  // Cumulative counts per upper bound, the total count and the sum. Read
  // while others observe, the sum may lag or lead the counts by the
  // observations in flight; the counts always agree with each other.
  void read(Sample& out) const;

 private:
  std::span<const double> upper_bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;  // one more than bounds: +Inf
  std::atomic<double> sum_{0};
};

// Histograms by label values, all with the same buckets. Thread-safe.
class HistogramVec final : public MetricVec<Histogram> {
 public:
  // Throws std::invalid_argument unless the bounds are strictly ascending.
  HistogramVec(MetricOptions options, std::vector<std::string> label_names,
               std::vector<double> upper_bounds);

 private:
  std::unique_ptr<Histogram> make_series() const override;
};

}  // namespace hosting::metrics
