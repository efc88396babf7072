#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace hosting {

// Runs periodic background tasks on one shared thread, so every per-minute
// line and the usage sampling cost one thread in all rather than one each.
//
// Two time sources: a real one (steady clock, a thread of its own started
// with the first task) and a manual one for tests, where time moves only
// when advance() is called and the due ticks run on the caller's thread.
//
// A task that throws does not stop its ticker: the failure goes to the
// failure handler and the next tick comes as usual. Tasks run one at a time,
// so a slow task delays the others; on the real clock a ticker that fell
// behind drops the ticks it missed instead of running them back to back.
//
// Thread safety: every member may be called from any thread, also from
// inside a task.
class PeriodicScheduler {
 public:
  using Task = std::function<void()>;
  // Receives the text of a failure a task raised (what() of a
  // std::exception, or a fixed text for anything else), on the task's thread.
  using FailureHandler = std::function<void(std::string_view what)>;

  struct State;

  // Stops one ticker when it goes away or when cancel() is called. After
  // cancel() returns, the task is not running and never runs again, unless
  // cancel() was called by the task itself (then the current run finishes).
  class Handle {
   public:
    Handle() = default;
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { cancel(); }

    void cancel() noexcept;
    // Lets the ticker run for as long as the scheduler does.
    void release() noexcept { state_.reset(); }

   private:
    friend class PeriodicScheduler;
    Handle(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Real time.
  explicit PeriodicScheduler(FailureHandler on_failure = {});
  // Manual time, starting at an arbitrary point; see advance().
  static std::unique_ptr<PeriodicScheduler> manual(FailureHandler on_failure = {});

  // Stops the thread after the task it may be running; no task runs again.
  ~PeriodicScheduler();
  PeriodicScheduler(const PeriodicScheduler&) = delete;
  PeriodicScheduler& operator=(const PeriodicScheduler&) = delete;

  // Runs `task` every `period` (above 0), the first time one period from now.
  [[nodiscard]] Handle every(std::chrono::nanoseconds period, Task task);

  // Manual time only (a no-op otherwise): moves the clock forward by `by` and
  // runs every tick that falls due on the way, in time order, on the calling
  // thread. Advancing three minutes runs a one-minute ticker three times.
  void advance(std::chrono::nanoseconds by);

 private:
  explicit PeriodicScheduler(bool manual, FailureHandler on_failure);
  std::shared_ptr<State> state_;
};

}  // namespace hosting
