/*
 * Runs periodic tasks on one thread started with the first ticker, or, in manual mode, only when
 * advance() moves a simulated clock. A shared State keeps tickers by id and a queue of (due, id)
 * pairs ordered by time. Each run pops the earliest pair, runs its task with the lock released,
 * and requeues it one period later unless it was cancelled meanwhile. Cancelling waits for a run
 * in progress, except on the task's own thread.
 */
#include "hosting/common/periodic_scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace hosting {

// Shared by the scheduler, its handles and its thread, so any of them may outlive the others.
struct PeriodicScheduler::State {
  using Clock = std::chrono::steady_clock;

  struct Ticker {
    std::chrono::nanoseconds period;
    // A shared pointer, so run_first can run the task after releasing the lock even if the ticker
    // is erased meanwhile.
    std::shared_ptr<Task> task;
  };

  State(bool is_manual, FailureHandler handler)
      : manual(is_manual), on_failure(std::move(handler)) {}

  Clock::time_point now() const { return manual ? manual_now : Clock::now(); }

  // Turns an exception into text for on_failure, so a failing tick never ends the loop; without a
  // handler the failure is dropped.
  void run_guarded(const Task& task) {
    std::string what;
    try {
      task();
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown failure";
    }
    if (!on_failure) return;
    try {
      on_failure(what);
    } catch (...) {
      // Reporting must not take the ticker thread down with it.
    }
  }

  // Runs the earliest queued tick and queues the ticker's next one.
  // Called with `lock` held; releases it while the task runs.
  void run_first(std::unique_lock<std::mutex>& lock) {
    const auto [due, id] = *queue.begin();
    queue.erase(queue.begin());
    auto it = tickers.find(id);
    if (it == tickers.end()) return;
    const std::shared_ptr<Task> task = it->second.task;
    const std::chrono::nanoseconds period = it->second.period;
    // Recorded so cancel() can wait for this run to end and can recognise a task cancelling
    // itself.
    running = id;
    running_on = std::this_thread::get_id();
    lock.unlock();
    run_guarded(*task);
    lock.lock();
    running = 0;
    running_on = {};
    finished.notify_all();
    // Cancelled while it ran, so it is not queued again.
    if (!tickers.contains(id)) return;
    // Counted from the due time, not the finish, so ticks do not drift. On the real clock missed
    // ticks are skipped: period 10, due 100, now 135 gives 110, then 110 + 10 * (25 / 10 + 1) =
    // 140.
    auto next = due + period;
    if (!manual) {
      const auto t = Clock::now();
      if (next <= t) next += period * ((t - next) / period + 1);
    }
    queue.emplace(next, id);
  }

  void loop() {
    std::unique_lock lock(mu);
    // every() and the destructor notify wake, so the loop re-reads the earliest due time.
    while (!stop) {
      if (queue.empty()) {
        wake.wait(lock);
      } else if (const auto due = queue.begin()->first; Clock::now() < due) {
        wake.wait_until(lock, due);
      } else {
        run_first(lock);
      }
    }
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mu);
    auto it = tickers.find(id);
    if (it == tickers.end()) return;
    tickers.erase(it);
    // Also drops its queued tick so the loop never runs it again.
    std::erase_if(queue, [id](const auto& entry) { return entry.second == id; });
    // A task that cancels itself must not wait for its own end.
    if (running_on == std::this_thread::get_id()) return;
    // Once this returns, the task is not running on the scheduler's thread.
    finished.wait(lock, [&] { return running != id; });
  }

  const bool manual;
  const FailureHandler on_failure;
  std::mutex mu;
  std::condition_variable wake;      // a new ticker, or stop
  std::condition_variable finished;  // a task run ended
  std::map<std::uint64_t, Ticker> tickers;
  std::set<std::pair<Clock::time_point, std::uint64_t>> queue;
  std::uint64_t next_id = 1;
  std::uint64_t running = 0;  // the ticker whose task runs now, 0 for none
  std::thread::id running_on;
  Clock::time_point manual_now{};
  bool stop = false;
  std::thread thread;
};

PeriodicScheduler::Handle& PeriodicScheduler::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The ticker this handle held is cancelled before it takes over the other one.
    cancel();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

void PeriodicScheduler::Handle::cancel() noexcept {
  if (!state_) return;
  state_->cancel(id_);
  state_.reset();
}

PeriodicScheduler::PeriodicScheduler(FailureHandler on_failure)
    : PeriodicScheduler(false, std::move(on_failure)) {}

PeriodicScheduler::PeriodicScheduler(bool manual, FailureHandler on_failure)
    : state_(std::make_shared<State>(manual, std::move(on_failure))) {}

std::unique_ptr<PeriodicScheduler> PeriodicScheduler::manual(FailureHandler on_failure) {
  return std::unique_ptr<PeriodicScheduler>(new PeriodicScheduler(true, std::move(on_failure)));
}

PeriodicScheduler::~PeriodicScheduler() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
    state_->tickers.clear();
    state_->queue.clear();
    // Joined outside the lock, because a running task's run_first must take the lock again before
    // the loop sees stop.
    thread = std::move(state_->thread);
  }
  state_->wake.notify_all();
  if (!thread.joinable()) return;
  // Destroyed by one of its own tasks: the thread still holds the state and
  // ends once that task returns.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

PeriodicScheduler::Handle PeriodicScheduler::every(std::chrono::nanoseconds period, Task task) {
  // A zero period would divide by zero in run_first's catch-up and never end advance().
  if (period <= std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("a ticker's period must be above 0");
  }
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mu);
    id = state_->next_id++;
    state_->tickers.emplace(id, State::Ticker{period, std::make_shared<Task>(std::move(task))});
    state_->queue.emplace(state_->now() + period, id);
    // Manual schedulers never start a thread; their ticks run inside advance().
    if (!state_->manual && !state_->thread.joinable()) {
      state_->thread = std::thread([state = state_] { state->loop(); });
    }
  }
  // The new tick may be due before the one the loop waits for.
  state_->wake.notify_all();
  return Handle(state_, id);
}

void PeriodicScheduler::advance(std::chrono::nanoseconds by) {
  if (!state_->manual) return;
  std::unique_lock lock(state_->mu);
  const auto target = state_->manual_now + by;
  // Runs due ticks in order on the caller's thread, setting the clock to each one's due time, so a
  // ticker due several times in the span runs each time.
  while (!state_->queue.empty() && state_->queue.begin()->first <= target) {
    state_->manual_now = std::max(state_->manual_now, state_->queue.begin()->first);
    state_->run_first(lock);
  }
  // The max keeps the clock from going back when `by` is negative.
  state_->manual_now = std::max(state_->manual_now, target);
}

}  // namespace hosting
