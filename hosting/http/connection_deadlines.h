#pragma once

// Internal to hosting/http: the time-outs of a connection's pending I/O.
// Plain C++; the watchdog that enforces them is in connection_deadlines.cpp.

#include <algorithm>
#include <chrono>

#include "hosting/context/context.h"

namespace hosting::http::detail {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNever = Clock::time_point::max();

// Zero means no time-out; one too long for the clock saturates to "never".
inline Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds d) {
  if (d.count() <= 0) return kNever;
  return context::saturating_after(now, d);
}
inline Clock::time_point deadline_after(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return kNever;
  return context::saturating_after(Clock::now(), d);
}

// The time-outs of the I/O now pending. The watchdog timer waits for the
// earliest of them; a read that outlives its deadline is cancelled, a write
// that outlives its deadline closes the connection.
struct IoDeadlines {
  Clock::time_point read = kNever;
  Clock::time_point write = kNever;
  bool reading = false;
  bool writing = false;
  bool read_timed_out = false;  // sticky until the next read deadline is set

  Clock::time_point next() const {
    Clock::time_point t = kNever;
    if (reading && !read_timed_out) t = std::min(t, read);
    if (writing) t = std::min(t, write);
    return t;
  }
  void start_read_period(Clock::time_point now, std::chrono::nanoseconds timeout) {
    read = deadline_after(now, timeout);
    read_timed_out = false;
  }
};

}  // namespace hosting::http::detail
