#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hosting/common/periodic_scheduler.h"

namespace hosting::logging {
class Logger;
}

namespace hosting::statistics {

// The three counters of what the load-shedding stages did, as one minute's
// exchange took them out.
struct SheddingCounts {
  std::int64_t total = 0;
  std::int64_t pass = 0;
  std::int64_t drop = 0;
};

// The process's one set of load-shedding counters, named "api".
// Thread-safe: every counter is a separate atomic, so a request may count in
// total in one minute and in pass in the next. Each counter is kept in
// stripes, one per serving thread as far as they go, so that the threads
// that count every request do not contend for one cache line; take() sums
// them.
class SheddingStatistics {
 public:
  explicit SheddingStatistics(std::string name) : name_(std::move(name)) {}

  SheddingStatistics(const SheddingStatistics&) = delete;
  SheddingStatistics& operator=(const SheddingStatistics&) = delete;

  void add_total() noexcept { mine().total.fetch_add(1, std::memory_order_relaxed); }
  void add_pass() noexcept { mine().pass.fetch_add(1, std::memory_order_relaxed); }
  void add_drop() noexcept { mine().drop.fetch_add(1, std::memory_order_relaxed); }

  // Exchanges total, pass and drop with 0, one after the other (stripe by
  // stripe), and sums them.
  SheddingCounts take() noexcept {
    SheddingCounts c;
    for (Stripe& s : stripes_) c.total += s.total.exchange(0, std::memory_order_relaxed);
    for (Stripe& s : stripes_) c.pass += s.pass.exchange(0, std::memory_order_relaxed);
    for (Stripe& s : stripes_) c.drop += s.drop.exchange(0, std::memory_order_relaxed);
    return c;
  }

  const std::string& name() const noexcept { return name_; }

 private:
  static constexpr std::size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> pass{0};
    std::atomic<std::int64_t> drop{0};
  };

  // The calling thread's stripe: threads take stripes in turn as they first
  // count.
  Stripe& mine() noexcept {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t index = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripes_[index];
  }

  const std::string name_;
  Stripe stripes_[kStripes];
};

// The content of the shedding stat entry: the "shedding_stat" form when
// nothing was dropped, the "shedding_stat_drop" form otherwise.
std::string shedding_line(const std::string& name, std::int64_t cpu, const SheddingCounts& counts);

// Every 60 seconds from now: takes the counters out (also when the entry is
// filtered) and writes the shedding stat entry to `logger`. The ticker stops
// when the handle goes away; `statistics` must outlive it.
[[nodiscard]] PeriodicScheduler::Handle start_shedding_task(SheddingStatistics& statistics,
                                                            PeriodicScheduler& scheduler,
                                                            logging::Logger& logger);

// The process-wide instance: the first call creates it under a lock, named
// "api", and starts its per-minute line on the background scheduler; later
// calls return the same one.
SheddingStatistics& shedding_statistics();

}  // namespace hosting::statistics
