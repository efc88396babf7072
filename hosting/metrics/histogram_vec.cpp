/*
 * Implements bucketed histogram series and their labelled vector: observe bumps one atomic bucket
 * count and the sum, read turns per-bucket counts into cumulative ones, and the vector checks its
 * bounds once and gives each new series a span over its own bound vector.
 */
#include "hosting/metrics/histogram_vec.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

namespace hosting::metrics {

Histogram::Histogram(std::span<const double> upper_bounds)
    : upper_bounds_(upper_bounds),
      buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(upper_bounds.size() + 1)) {}

void Histogram::observe(double value) noexcept {
  std::size_t i = 0;
  while (i < upper_bounds_.size() && !(value <= upper_bounds_[i])) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

void Histogram::read(Sample& out) const {
  out.cumulative_counts.assign(upper_bounds_.size(), 0);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < upper_bounds_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    out.cumulative_counts[i] = running;
  }
  out.count = running + buckets_[upper_bounds_.size()].load(std::memory_order_relaxed);
  out.sum = sum_.load(std::memory_order_relaxed);
}

HistogramVec::HistogramVec(MetricOptions options, std::vector<std::string> label_names,
                           std::vector<double> upper_bounds)
    : MetricVec(MetricType::histogram, std::move(options), std::move(label_names),
                std::move(upper_bounds)) {
  const auto& b = this->upper_bounds();
  // greater_equal flags the first pair where a bound is not below the next, catching duplicates as
  // well as descending order.
  if (std::adjacent_find(b.begin(), b.end(), std::greater_equal<>()) != b.end()) {
    throw std::invalid_argument("histogram " + name() +
                                ": bucket bounds must be strictly ascending");
  }
}

std::unique_ptr<Histogram> HistogramVec::make_series() const {
  return std::make_unique<Histogram>(upper_bounds());
}

}  // namespace hosting::metrics
