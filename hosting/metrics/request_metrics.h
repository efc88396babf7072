#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hosting/metrics/counter_vec.h"
#include "hosting/metrics/histogram_vec.h"
#include "hosting/metrics/recording_switch.h"

namespace hosting::metrics {

// The two request metric vectors: durations in whole milliseconds by
// ("path", "method") and reply statuses by ("path", "code", "method").
// Nothing is recorded while the switch is off. Thread-safe.
class RequestMetrics {
 public:
  explicit RequestMetrics(const RecordingSwitch& recording);

  void record_duration(std::int64_t milliseconds, std::string_view path, std::string_view method);
  void record_status(std::string_view path, std::string_view code, std::string_view method);

  bool recording() const noexcept { return recording_.on(); }
  HistogramVec& durations() const noexcept { return *durations_; }
  CounterVec& codes() const noexcept { return *codes_; }
  // For registration; the vectors live as long as the longest holder.
  std::shared_ptr<Collector> durations_collector() const { return durations_; }
  std::shared_ptr<Collector> codes_collector() const { return codes_; }

 private:
  const RecordingSwitch& recording_;
  std::shared_ptr<HistogramVec> durations_;
  std::shared_ptr<CounterVec> codes_;
};

// The process-wide request metrics, registered in default_registry() and
// obeying recording_switch().
RequestMetrics& request_metrics();

// One route's recording, made once when the route's pipeline is built. The
// route's series are still made only by its first request (a route without
// requests shows no series), and are then kept here, so later requests
// record with atomic operations only. Thread-safe.
class RouteMetrics {
 public:
  RouteMetrics(RequestMetrics& metrics, std::string path, std::string method);
  RouteMetrics(const RouteMetrics&) = delete;
  RouteMetrics& operator=(const RouteMetrics&) = delete;

  // One request: `elapsed` is observed in whole milliseconds (truncated),
  // and the status counted by its decimal text.
  void record(std::chrono::nanoseconds elapsed, int status);

 private:
  static constexpr int kFirstCachedCode = 100;
  static constexpr int kLastCachedCode = 599;

  Counter& status_counter(int status);

  RequestMetrics& metrics_;
  std::string path_;
  std::string method_;
  std::atomic<Histogram*> duration_{nullptr};
  std::array<std::atomic<Counter*>, kLastCachedCode - kFirstCachedCode + 1> codes_{};
};

}  // namespace hosting::metrics
