#pragma once

#include <chrono>
#include <functional>

namespace hosting::overload {

// A reading of a monotonic clock as a duration from a fixed origin. The
// origin lies before the process started, so a reading is never 0; the
// windows and the shedder take the clock as a parameter so that tests can
// drive time by hand.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;

// The steady clock of the system.
std::chrono::nanoseconds monotonic_now() noexcept;

}  // namespace hosting::overload
