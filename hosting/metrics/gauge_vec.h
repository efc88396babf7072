/*
 * Supplies the gauge series type for MetricVec, which creates one gauge per distinct label-value
 * list through make_series; each gauge holds a double that can be set, added to or stepped by one.
 */
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "hosting/metrics/metric_family.h"
#include "hosting/metrics/metric_vec.h"

namespace hosting::metrics {

// One gauge series: a value that goes up and down. Lock-free.
class Gauge {
 public:
  void set(double v) noexcept { value_.store(v, std::memory_order_relaxed); }
  // fetch_add on std::atomic<double> is a C++20 operation; relaxed order is enough because no
  // other data is published along with the value.
  void add(double delta) noexcept { value_.fetch_add(delta, std::memory_order_relaxed); }
  void inc() noexcept { add(1); }
  void dec() noexcept { add(-1); }
  double value() const noexcept { return value_.load(std::memory_order_relaxed); }
  void read(Sample& out) const { out.value = value(); }

 private:
  std::atomic<double> value_{0};
};

// Gauges by label values. Thread-safe.
class GaugeVec final : public MetricVec<Gauge> {
 public:
  GaugeVec(MetricOptions options, std::vector<std::string> label_names)
      : MetricVec(MetricType::gauge, std::move(options), std::move(label_names)) {}

 private:
  std::unique_ptr<Gauge> make_series() const override { return std::make_unique<Gauge>(); }
};

}  // namespace hosting::metrics
