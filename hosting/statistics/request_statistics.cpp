#include "hosting/statistics/request_statistics.h"

#include <unistd.h>

#include <utility>

namespace hosting::statistics {

RequestStatistics::RequestStatistics(std::string name, std::function<void()> on_first_record)
    : name_(std::move(name)), pid_(::getpid()), on_first_record_(std::move(on_first_record)) {}

std::string RequestStatistics::name_for(std::string_view service_name, std::string_view host,
                                        int port) {
  if (!service_name.empty()) return std::string(service_name);
  return std::string(host) + ":" + std::to_string(port);
}

void RequestStatistics::note_record(std::unique_lock<std::mutex>& lock) {
  if (started_) return;
  started_ = true;
  lock.unlock();
  if (on_first_record_) on_first_record_();
}

void RequestStatistics::RecordDuration(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mu_);
  current_.durations.push_back(duration.count());
  current_.total += duration.count();
  note_record(lock);
}

void RequestStatistics::RecordDrop() {
  std::unique_lock lock(mu_);
  ++current_.drops;
  note_record(lock);
}

RecordedMinute RequestStatistics::take() {
  // The next minute's list is sized like the last one outside the lock, so
  // recording threads do not pay for growing it again.
  std::size_t expected;
  {
    std::lock_guard lock(mu_);
    expected = last_minute_size_;
  }
  std::vector<std::int64_t> next;
  next.reserve(expected);
  RecordedMinute taken;
  taken.durations = std::move(next);
  std::lock_guard lock(mu_);
  std::swap(taken, current_);
  last_minute_size_ = taken.durations.size();
  return taken;
}

bool RequestStatistics::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

}  // namespace hosting::statistics
