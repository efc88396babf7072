/*
 * Supplies the counter series type for MetricVec, which looks series up by label values and calls
 * make_series for each new value list; a counter only ever rises by one.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosting/metrics/metric_family.h"
#include "hosting/metrics/metric_vec.h"

namespace hosting::metrics {

// One counter series: a lock-free count that only goes up.
class Counter {
 public:
  void inc() noexcept { value_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }
  // The count becomes a double for the sample, so counts above 2^53 lose precision.
  void read(Sample& out) const { out.value = static_cast<double>(value()); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// Counters by label values. Thread-safe.
class CounterVec final : public MetricVec<Counter> {
 public:
  CounterVec(MetricOptions options, std::vector<std::string> label_names)
      : MetricVec(MetricType::counter, std::move(options), std::move(label_names)) {}

 private:
  std::unique_ptr<Counter> make_series() const override { return std::make_unique<Counter>(); }
};

}  // namespace hosting::metrics
