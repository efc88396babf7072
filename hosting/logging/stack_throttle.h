#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>

#include "hosting/logging/log_writer.h"

namespace hosting::logging {

// Time since process start on the monotonic clock.
using UptimeClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds uptime();

// The stack output: lets at most one stack entry pass per cool-down and counts
// the ones it drops. The last pass starts at 0 (process start), so with a
// cool-down every stack entry within the first cool-down is dropped too.
// Thread safety: admit() takes no lock; its state is two atomic words.
class StackThrottle {
 public:
  StackThrottle(std::shared_ptr<LogWriter> target, std::chrono::milliseconds cooldown,
                UptimeClock clock = uptime);

  // Empty when the entry is dropped; otherwise the number of entries dropped
  // since the last one that passed.
  std::optional<std::uint64_t> admit();

  LogWriter& target() const { return *target_; }

  // The "caller" of the "Discarded %d error messages" entry: the throttle
  // itself, not the code that asked for the stack entry that passed.
  static std::source_location discard_site();

 private:
  std::shared_ptr<LogWriter> target_;
  std::chrono::nanoseconds cooldown_;
  UptimeClock clock_;
  std::atomic<std::int64_t> last_pass_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace hosting::logging
