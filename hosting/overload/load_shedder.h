#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "hosting/logging/logger.h"
#include "hosting/overload/bucket_window.h"
#include "hosting/overload/monotonic_clock.h"
#include "hosting/overload/shedder.h"
#include "hosting/overload/spin_lock.h"

namespace hosting::overload {

// Adaptive load shedding for one server: while the CPU usage figure is at
// or above the threshold, or within 1 s of that after a drop ("hot"), a
// request is dropped when both the in-flight count and its smoothed value
// exceed the flight the server has recently shown it can carry (the
// busiest 100 ms of passes times the best response time).
//
// Thread safety: every member may be called from any thread. The in-flight
// count, the last overload time and the dropped flag are atomics read one
// after another without a common lock; the smoothed count has a spin lock of
// its own held for one step. No admission waits for another.
class LoadShedder final : public Shedder {
 public:
  static constexpr int kBuckets = 50;
  static constexpr std::chrono::milliseconds kBucketWidth{100};
  static constexpr std::int64_t kSlotsPerSecond = std::chrono::seconds(1) / kBucketWidth;

  struct Options {
    MonotonicClock clock = monotonic_now;
    // The CPU usage figure in thousandths.
    std::function<std::int64_t()> cpu_usage;  // empty: the process-wide figure
    logging::Logger* logger = nullptr;        // null: the process-wide logger
  };

  explicit LoadShedder(std::int64_t cpu_threshold) : LoadShedder(cpu_threshold, Options{}) {}
  LoadShedder(std::int64_t cpu_threshold, Options options);

  std::optional<Ticket> admit() override;

  // The current state, for diagnostics and tests.
  std::int64_t in_flight() const noexcept { return flying_.load(std::memory_order_relaxed); }
  double smoothed_in_flight() const noexcept;
  // The largest flight the pass and response-time windows allow, at least 1.
  std::int64_t max_flight() const;

 private:
  struct Capacity {
    std::int64_t max_pass;
    double min_rt;  // milliseconds
    std::int64_t max_flight;
  };

  void on_success(std::chrono::nanoseconds admitted) noexcept override;
  void on_failure() noexcept override;

  bool should_drop(std::chrono::nanoseconds now);
  bool hot(std::chrono::nanoseconds now) noexcept;
  Capacity capacity() const;
  void lower_in_flight() noexcept;
  std::int64_t cpu() const;

  const std::int64_t cpu_threshold_;
  const MonotonicClock clock_;
  const std::function<std::int64_t()> cpu_usage_;
  logging::Logger* const logger_;

  std::atomic<std::int64_t> flying_{0};
  mutable SpinLock smoothed_lock_;
  double smoothed_ = 0;
  std::atomic<std::int64_t> last_overload_{0};  // clock nanoseconds; 0: never
  std::atomic<bool> dropped_recently_{false};
  // Whole milliseconds per passed request; a bucket's count is its passes.
  BucketWindow response_times_;
};

}  // namespace hosting::overload
