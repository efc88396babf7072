#pragma once

#include <chrono>

#include "hosting/http/async.h"
#include "hosting/http/task.h"

namespace hosting::request_binding {

// Bounds how long one stretch of a long piece of work holds the
// connection's thread. The work checks over() between small steps and, once
// it is, co_awaits yield(), which lets everything queued on the thread run
// (other connections, the deadline's timer) and starts the next stretch.
// Every other request on the thread waits about one stretch per long request
// at each of its own turns, so the stretch is kept short: a pass through the
// event loop costs about a microsecond.
//
// Thread safety: none; one slice belongs to one task.
class WorkSlice {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kStretch{100};

  bool over() const { return Clock::now() - start_ >= kStretch; }

  http::Task<void> yield() {
    co_await http::yield();
    start_ = Clock::now();
  }

 private:
  Clock::time_point start_ = Clock::now();
};

}  // namespace hosting::request_binding
