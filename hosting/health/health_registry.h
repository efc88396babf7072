#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hosting::health {

// A named readiness probe. A new probe is not ready. The flag is atomic, so
// marking a probe needs no lock.
class Probe {
 public:
  explicit Probe(std::string name) : name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }
  void mark_ready() noexcept { ready_.store(true, std::memory_order_release); }
  void mark_not_ready() noexcept { ready_.store(false, std::memory_order_release); }
  bool is_ready() const noexcept { return ready_.load(std::memory_order_acquire); }

 private:
  std::string name_;
  std::atomic<bool> ready_{false};
};

// The ordered list of the process's readiness probes, read by the health
// path of the developer listener. Thread-safe: every call takes the lock.
class HealthRegistry {
 public:
  // The one registry of the process, made on first use and never dropped.
  static HealthRegistry& process();

  // Appends a probe at the end of the list.
  void add(std::shared_ptr<Probe> probe);
  // True when every probe is ready, also when there is none.
  bool all_ready() const;
  // One line per probe, in list order: "%s is ready\n" or "%s is not ready\n".
  std::string report() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Probe>> probes_;
};

}  // namespace hosting::health
