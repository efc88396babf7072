#include "hosting/logging/stack_throttle.h"

namespace hosting::logging {

namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

// A cool-down beyond the nanosecond range (a configured "never") would wrap
// around on conversion, often to a negative value that lets every entry pass.
std::chrono::nanoseconds saturated(std::chrono::milliseconds cooldown) {
  using std::chrono::nanoseconds;
  if (cooldown.count() <= 0) return nanoseconds(0);
  if (cooldown > std::chrono::duration_cast<std::chrono::milliseconds>(nanoseconds::max())) {
    return nanoseconds::max();
  }
  return cooldown;
}

}  // namespace

std::chrono::nanoseconds uptime() { return std::chrono::steady_clock::now() - kProcessStart; }

StackThrottle::StackThrottle(std::shared_ptr<LogWriter> target, std::chrono::milliseconds cooldown,
                             UptimeClock clock)
    : target_(std::move(target)), cooldown_(saturated(cooldown)), clock_(std::move(clock)) {}

std::source_location StackThrottle::discard_site() { return std::source_location::current(); }

std::optional<std::uint64_t> StackThrottle::admit() {
  if (cooldown_.count() <= 0) return dropped_.exchange(0);
  std::int64_t now = clock_().count();
  std::int64_t last = last_pass_.load();
  // Only the thread that moves the last-pass time forward lets its entry pass.
  if (now - last > cooldown_.count() && last_pass_.compare_exchange_strong(last, now)) {
    return dropped_.exchange(0);
  }
  dropped_.fetch_add(1);
  return std::nullopt;
}

}  // namespace hosting::logging
