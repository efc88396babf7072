#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/periodic_scheduler.h"
#include "hosting/statistics/statistics_report.h"

namespace hosting::logging {
class Logger;
}

namespace hosting::statistics {

class ReportDestination;

// The server's request statistics: the duration of every request that
// reaches the statistics stage and every refusal of the breaker and the
// shedder. The first record of either kind starts a task that, every 60
// seconds from then on, takes out everything recorded, computes the
// minute's report, posts it to the report destination and writes the stat
// line. What one minute recorded is therefore the most the set ever holds.
//
// Thread safety: RecordDuration and RecordDrop may be called from any number
// of threads at once. Recording goes to a shard picked by the calling
// thread, so threads that serve requests do not share a lock with each
// other; only taking the minute out visits every shard.
class RequestStatistics {
 public:
  static constexpr std::chrono::seconds kInterval{60};

  struct Options {
    // Where the per-minute task runs; the process's background scheduler
    // when null.
    PeriodicScheduler* scheduler = nullptr;
    // Where the stat line and post failures go; the process logger when null.
    logging::Logger* logger = nullptr;
    // Where reports are posted; the process-wide destination when null.
    ReportDestination* destination = nullptr;
    // The report's "tm"; the system clock when empty.
    std::function<std::int64_t()> unix_seconds;
  };

  explicit RequestStatistics(std::string name);
  RequestStatistics(std::string name, Options options);
  // Stops the per-minute task, waiting for a run in progress.
  ~RequestStatistics();

  RequestStatistics(const RequestStatistics&) = delete;
  RequestStatistics& operator=(const RequestStatistics&) = delete;

  // The set's name: the service name, or "host:port" when that is empty.
  static std::string name_for(std::string_view service_name, std::string_view host, int port);

  void RecordDuration(std::chrono::nanoseconds duration);
  void RecordDrop();

  // Takes out everything recorded so far and leaves the set empty. The
  // per-minute task calls it; tests may too.
  RecordedMinute take();

  // Blocks kept for reuse after a take, per shard (a shard serves one or a
  // few threads).
  static constexpr std::size_t kKeptBytesPerShard = 64 * 1024;

  // Bytes of duration blocks the set holds: those filled since the last
  // take and those kept for reuse (at most as many as the last minute used,
  // and kKeptBytesPerShard per shard).
  std::size_t held_bytes() const;

  const std::string& name() const noexcept { return name_; }
  std::int64_t pid() const noexcept { return pid_; }
  bool started() const noexcept { return started_.load(std::memory_order_acquire); }

 private:
  struct Block;
  struct Shard;

  Shard& my_shard();
  void start_once();
  void tick();

  const std::string name_;
  const std::int64_t pid_;
  Options options_;

  std::size_t shard_count_;
  std::unique_ptr<Shard[]> shards_;

  std::atomic<bool> started_{false};
  std::mutex start_mu_;
  std::mutex take_mu_;  // one take at a time, so shard sizes stay consistent
  PeriodicScheduler::Handle ticker_;
};

}  // namespace hosting::statistics
