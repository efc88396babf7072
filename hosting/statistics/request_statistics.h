#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hosting::statistics {

// What one RequestStatistics recorded since the previous take().
struct RecordedMinute {
  std::vector<std::int64_t> durations;  // nanoseconds, in recording order
  std::int64_t total = 0;               // nanoseconds, the sum of durations
  std::int64_t drops = 0;
};

// The server's request statistics: the duration of every request that
// reaches the statistics stage and every refusal of the breaker and the
// shedder, collected until the per-minute task takes them out.
// Thread-safe: one short lock per record, held only to append or count.
class RequestStatistics {
 public:
  // `on_first_record` runs once, on the thread of the first RecordDuration
  // or RecordDrop and outside the lock: it starts the per-minute task.
  explicit RequestStatistics(std::string name, std::function<void()> on_first_record = {});

  RequestStatistics(const RequestStatistics&) = delete;
  RequestStatistics& operator=(const RequestStatistics&) = delete;

  // The set's name: the service name, or "host:port" when that is empty.
  static std::string name_for(std::string_view service_name, std::string_view host, int port);

  void RecordDuration(std::chrono::nanoseconds duration);
  void RecordDrop();

  // Takes out everything recorded so far and leaves the set empty.
  RecordedMinute take();

  const std::string& name() const noexcept { return name_; }
  std::int64_t pid() const noexcept { return pid_; }
  bool started() const;

 private:
  void note_record(std::unique_lock<std::mutex>& lock);

  const std::string name_;
  const std::int64_t pid_;
  std::function<void()> on_first_record_;

  mutable std::mutex mu_;
  RecordedMinute current_;
  std::size_t last_minute_size_ = 0;  // capacity to give the next minute
  bool started_ = false;
};

}  // namespace hosting::statistics
