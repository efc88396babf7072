/*
 * Sheds requests when CPU usage reaches a threshold and more requests are in flight than recent
 * throughput supports. admit() counts each admitted request as in flight. on_success() and
 * on_failure() lower that count and fold it into a smoothed average. on_success() also records the
 * response time in whole milliseconds, and capacity() derives the allowed in-flight count from
 * that window.
 */
#include "hosting/overload/load_shedder.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "hosting/statistics/cpu_usage.h"

namespace hosting::overload {
namespace {

constexpr std::chrono::seconds kCoolOff{1};
constexpr double kSmoothing = 0.9;

}  // namespace

LoadShedder::LoadShedder(std::int64_t cpu_threshold, Options options)
    : cpu_threshold_(cpu_threshold),
      clock_(options.clock),
      cpu_usage_(std::move(options.cpu_usage)),
      logger_(options.logger),
      response_times_(kBuckets, kBucketWidth, /*ignore_current=*/true, options.clock) {}

std::int64_t LoadShedder::cpu() const {
  return cpu_usage_ ? cpu_usage_() : statistics::cpu_usage();
}

std::optional<Shedder::Ticket> LoadShedder::admit() {
  const std::chrono::nanoseconds now = clock_();
  if (should_drop(now)) {
    dropped_recently_.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  flying_.fetch_add(1, std::memory_order_relaxed);
  return ticket(this, now);
}

bool LoadShedder::hot(std::chrono::nanoseconds now) noexcept {
  if (!dropped_recently_.load(std::memory_order_relaxed)) return false;
  const std::int64_t last = last_overload_.load(std::memory_order_relaxed);
  // A zero stamp counts as no overload ever seen.
  if (last == 0) return false;
  // For one second after the last overload, provided a request was dropped since, the shedder
  // stays hot and keeps checking capacity even below the threshold. After that second, the drop
  // flag is cleared.
  if (now - std::chrono::nanoseconds(last) < kCoolOff) return true;
  dropped_recently_.store(false, std::memory_order_relaxed);
  return false;
}

LoadShedder::Capacity LoadShedder::capacity() const {
  double max_pass = 1.0;
  double min_rt = 1000.0;
  response_times_.visit([&](const BucketWindow::Bucket& b) {
    // max_pass is the highest count in any bucket, never below 1. min_rt is the lowest rounded
    // average in milliseconds, or 1000 when no bucket has entries.
    if (static_cast<double>(b.count) > max_pass) max_pass = static_cast<double>(b.count);
    if (b.count <= 0) return;
    const double average = std::round(b.sum / static_cast<double>(b.count));
    if (average < min_rt) min_rt = average;
  });
  Capacity c{static_cast<std::int64_t>(max_pass), min_rt, 0};
  const double flight = static_cast<double>(c.max_pass * kSlotsPerSecond) * (c.min_rt / 1000.0);
  // Throughput times the shortest response time, never under 1. With min_rt at 20 ms, the bound is
  // max_pass × kSlotsPerSecond × 0.02.
  c.max_flight = static_cast<std::int64_t>(flight < 1.0 ? 1.0 : flight);
  return c;
}

std::int64_t LoadShedder::max_flight() const { return capacity().max_flight; }

double LoadShedder::smoothed_in_flight() const noexcept {
  std::lock_guard lock(smoothed_lock_);
  return smoothed_;
}

bool LoadShedder::should_drop(std::chrono::nanoseconds now) {
  const std::int64_t usage = cpu();
  const bool overloaded = usage >= cpu_threshold_;
  if (overloaded) last_overload_.store(now.count(), std::memory_order_relaxed);
  if (!overloaded && !hot(now)) return false;

  const Capacity c = capacity();
  const double smoothed = smoothed_in_flight();
  const std::int64_t flying = in_flight();
  // Both the truncated smoothed count and the current in-flight count must exceed the bound, so a
  // brief burst alone does not cause drops.
  const bool busy = static_cast<std::int64_t>(smoothed) > c.max_flight && flying > c.max_flight;
  if (!busy) return false;

  const std::string text = fmt::format(
      "dropreq, cpu: {}, maxPass: {}, minRt: {:.2f}, hot: {}, flying: {}, avgFlying: {:.2f}", usage,
      c.max_pass, c.min_rt, hot(now), flying, smoothed);
  (logger_ != nullptr ? *logger_ : logging::process_logger()).error(text);
  return true;
}

void LoadShedder::lower_in_flight() noexcept {
  const std::int64_t after = flying_.fetch_sub(1, std::memory_order_relaxed) - 1;
  std::lock_guard lock(smoothed_lock_);
  // Exponential smoothing: from an average of 10 with 20 left in flight, the average becomes 11.
  smoothed_ = kSmoothing * smoothed_ + (1 - kSmoothing) * static_cast<double>(after);
}

void LoadShedder::on_success(std::chrono::nanoseconds admitted) noexcept {
  const std::chrono::duration<double, std::milli> took = clock_() - admitted;
  // Rounded up, so a response of 0.2 ms counts as 1.
  const double rt = std::ceil(took.count());
  lower_in_flight();
  response_times_.record(rt);
}

void LoadShedder::on_failure() noexcept { lower_in_flight(); }

}  // namespace hosting::overload
