#pragma once

#include <atomic>

namespace hosting::metrics {

// Whether request metrics are recorded at all: off until something can
// expose them, then on for good. Reading it costs one atomic load.
class RecordingSwitch {
 public:
  void turn_on() noexcept { on_.store(true, std::memory_order_release); }
  bool on() const noexcept { return on_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> on_{false};
};

// The process-wide switch, turned on by the metrics listener and the
// developer listener's metrics path.
RecordingSwitch& recording_switch();

}  // namespace hosting::metrics
