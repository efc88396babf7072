#pragma once

#include <chrono>

#include "hosting/overload/monotonic_clock.h"

namespace hosting::overload::testing {

// A monotonic clock that moves only when the test moves it. It starts well
// away from 0, which the shedder reads as "never".
struct ManualClock {
  std::chrono::nanoseconds now{std::chrono::hours(1)};

  MonotonicClock clock() {
    return [this] { return now; };
  }
  void advance(std::chrono::nanoseconds by) { now += by; }
};

}  // namespace hosting::overload::testing
