#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "hosting/http/task.h"

// The few coroutine tools that stages need beyond `co_await next(w, r)`,
// without reaching for Asio themselves: starting a second task on the
// connection's thread, and waiting on a one-shot signal with a deadline.
namespace hosting::http {

namespace detail {
struct EventWaiter;
}

// Starts `task` on the calling coroutine's executor (the connection's
// thread) and returns at once. `done` runs on that thread when the task
// ends, with the exception it threw or null.
Task<void> spawn(Task<void> task, std::function<void(std::exception_ptr)> done);

// Lets everything already queued on the calling coroutine's thread run
// (other connections, expired timers) before resuming. Long work on a
// connection's thread calls it between steps so that it never holds the
// thread for more than one step.
Task<void> yield();

// Runs `task` to its end on a private event loop of the calling thread and
// rethrows what it threw. For tests and tools that drive handlers and
// stages without a socket; never call it on a serving thread.
void run_blocking(Task<void> task);

// A one-shot signal between tasks of one thread. `set` may be called from
// plain callbacks (a cancellation callback, a task's `done`).
//
// Waiting costs no timer of its own: the waits of one event loop share one
// timer, due at the earliest of their deadlines, and a wait that ends by
// `set` leaves it alone; it fires at most once per deadline it was set for
// and is then set for the earliest wait left, if any. So a wait that is set
// long before its deadline (a request's deadline) costs a list entry, not a
// timer. (run_blocking stops the timer once its task has ended and no wait
// needs it, so that its loop runs dry.)
//
// Thread safety: none; an Event lives on one connection's thread. Hold it in
// a shared_ptr when a callback may outlive the waiter.
class Event {
 public:
  using Clock = std::chrono::steady_clock;

  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  bool is_set() const noexcept { return set_; }

  // Waits until the event is set or `deadline` passes (none: no limit).
  // The event must outlive the wait.
  // Returns whether the event is set. One waiter at a time.
  Task<bool> wait_until(std::optional<Clock::time_point> deadline);

 private:
  bool set_ = false;
  detail::EventWaiter* waiter_ = nullptr;
};

}  // namespace hosting::http
