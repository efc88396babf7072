#pragma once

#include <chrono>

#include "hosting/http/task.h"

namespace hosting::request_binding {

// Bounds how long one stretch of a long piece of work holds the
// connection's thread. The work checks over() between small steps and, once
// it is, co_awaits yield(), which waits for the work's next turn and starts
// a new stretch.
//
// The long work of a thread takes turns: at most one stretch of it runs per
// pass of the thread's event loop, however many long requests share the
// thread, and everything else queued on the thread (other connections,
// timers, the deadline stage) runs between two stretches. A short request
// then waits about one stretch at each of its steps, not one per long
// request on its thread; the long requests share what the short ones leave.
//
// Thread safety: none; a slice belongs to one task, and the turns to the
// thread that runs it.
class WorkSlice {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kStretch{100};

  // The first stretch starts here, or, for work that only turns out long on
  // the way, at start(): until then over() is false. Time spent waiting
  // for input before that must not count as a stretch, or a short request
  // whose body came in a later packet would queue behind the long work.
  explicit WorkSlice(bool started = true) : started_(started) {}

  void start() {
    started_ = true;
    start_ = Clock::now();
  }
  bool started() const noexcept { return started_; }
  bool over() const { return started_ && Clock::now() - start_ >= kStretch; }

  http::Task<void> yield();

 private:
  bool started_;
  Clock::time_point start_ = Clock::now();
};

}  // namespace hosting::request_binding
