/*
 * Reads the system's steady clock and gives its time since the clock's origin in nanoseconds.
 */
#include "hosting/overload/monotonic_clock.h"

namespace hosting::overload {

std::chrono::nanoseconds monotonic_now() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace hosting::overload
