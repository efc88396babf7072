#include "hosting/http/async.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "hosting/common/scope_exit.h"

namespace hosting::http {

namespace asio = boost::asio;

Task<void> spawn(Task<void> task, std::function<void(std::exception_ptr)> done) {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, std::move(task), [done = std::move(done)](std::exception_ptr e) {
    if (done) done(e);
  });
}

Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

namespace detail {

using Clock = Event::Clock;

// What resumes a coroutine suspended in Event::wait_until: the completion
// handler that use_awaitable hands to an initiation of signature void().
using Resume = asio::detail::awaitable_handler<asio::any_io_executor>;

class EventWaitQueue;

// One suspended wait. It lives in the waiting coroutine's frame.
struct EventWaiter {
  std::optional<Clock::time_point> deadline;
  std::optional<Resume> resume;
  // Keeps the event loop running while the wait is out, as a pending timer
  // did: a loop with nothing but this wait must not return from run().
  asio::executor_work_guard<asio::any_io_executor> work;
  EventWaitQueue* queue = nullptr;  // set while listed
  EventWaiter* prev = nullptr;
  EventWaiter* next = nullptr;

  explicit EventWaiter(asio::any_io_executor ex) : work(std::move(ex)) {}
};

// The waits of one event loop, in the order of their deadlines (none:
// last), and the one timer that serves them. A wait that ends by `set` is
// only taken off the list; the timer then still fires at the deadline it
// was set for, finds nothing due and is set again for the new first wait,
// so a loop whose waits end early wakes about once per deadline length.
//
// Thread safety: none; used on the event loop's own thread (every loop of
// this service is run by one thread, as an Event requires). Lives as long
// as its execution context; its shutdown drops the waits still listed
// (their coroutines are destroyed with the loop, as pending operations are).
class EventWaitQueue final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit EventWaitQueue(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(EventWaiter& w, const asio::any_io_executor& ex) {
    // Deadlines mostly arrive in order (the same time-out after each
    // request), so the place is searched from the back.
    EventWaiter* after = tail_;
    if (w.deadline) {
      while (after != nullptr && (!after->deadline || *w.deadline < *after->deadline)) {
        after = after->prev;
      }
    }
    w.prev = after;
    w.next = after != nullptr ? after->next : head_;
    if (w.next != nullptr) {
      w.next->prev = &w;
    } else {
      tail_ = &w;
    }
    if (after != nullptr) {
      after->next = &w;
    } else {
      head_ = &w;
    }
    w.queue = this;
    if (w.deadline && (!armed_ || *w.deadline < armed_at_)) arm(*w.deadline, ex);
  }

  void remove(EventWaiter& w) noexcept {
    if (w.queue != this) return;
    (w.prev != nullptr ? w.prev->next : head_) = w.next;
    (w.next != nullptr ? w.next->prev : tail_) = w.prev;
    w.prev = w.next = nullptr;
    w.queue = nullptr;
    if (!linger_) disarm_if_unneeded();
  }

  // From now on the timer is stopped as soon as no wait needs it: a pending
  // timer keeps the event loop from running out of work, and a loop that
  // runs until idle (run_blocking) must not be held up by a deadline nobody
  // waits for. Serving loops are stopped, not run dry, so they keep the
  // cheaper lingering timer.
  void stop_lingering() {
    linger_ = false;
    disarm_if_unneeded();
  }

  void shutdown() override {
    armed_ = false;
    timer_.reset();
    // Destroying a resume handler destroys its coroutine and with it the
    // waiter: take each off the list first.
    std::vector<Resume> dropped;
    while (head_ != nullptr) {
      EventWaiter& w = *head_;
      remove(w);
      if (w.resume) dropped.push_back(std::move(*w.resume));
      w.resume.reset();
      w.work.reset();
    }
  }

 private:
  void arm(Clock::time_point at, const asio::any_io_executor& ex) {
    if (!timer_) timer_.emplace(ex);
    armed_ = true;
    armed_at_ = at;
    const std::uint64_t generation = ++generation_;
    timer_->expires_at(at);
    timer_->async_wait([this, generation](const boost::system::error_code&) {
      // An earlier arming cancelled by a later one: the later one rules.
      if (generation != generation_) return;
      armed_ = false;
      fire();
    });
  }

  // Resumes every wait whose deadline has come, then sets the timer for
  // the next one.
  void fire() {
    const Clock::time_point now = Clock::now();
    while (head_ != nullptr && head_->deadline && *head_->deadline <= now) {
      EventWaiter& w = *head_;
      remove(w);
      Resume resume = std::move(*w.resume);
      w.resume.reset();
      asio::post(std::move(resume));
    }
    if (head_ != nullptr && head_->deadline) arm(*head_->deadline, timer_->get_executor());
  }

  void disarm_if_unneeded() {
    if (armed_ && (head_ == nullptr || !head_->deadline)) {
      armed_ = false;
      ++generation_;
      timer_->cancel();
    }
  }

  EventWaiter* head_ = nullptr;
  EventWaiter* tail_ = nullptr;
  bool linger_ = true;
  std::optional<asio::steady_timer> timer_;
  bool armed_ = false;
  Clock::time_point armed_at_{};
  std::uint64_t generation_ = 0;
};

asio::execution_context::id EventWaitQueue::id;

}  // namespace detail

void run_blocking(Task<void> task) {
  asio::io_context ioc(1);
  std::exception_ptr failure;
  asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    // What the task left running (a deadline worker) may still wait; the
    // loop then ends with the last of them.
    asio::use_service<detail::EventWaitQueue>(ioc).stop_lingering();
  });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

Event::Event() = default;
Event::~Event() = default;

void Event::set() {
  if (set_) return;
  set_ = true;
  detail::EventWaiter* w = waiter_;
  if (w == nullptr || !w->resume) return;
  if (w->queue != nullptr) w->queue->remove(*w);
  detail::Resume resume = std::move(*w->resume);
  w->resume.reset();
  // Resumed from the event loop, never inside the caller: `set` may run in
  // the middle of another task.
  asio::post(std::move(resume));
}

Task<bool> Event::wait_until(std::optional<Clock::time_point> deadline) {
  if (set_) co_return true;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto& queue =
      asio::use_service<detail::EventWaitQueue>(asio::query(ex, asio::execution::context));
  detail::EventWaiter waiter(ex);
  waiter.deadline = deadline;
  waiter_ = &waiter;
  // Also undone when the frame is destroyed mid-wait (event loop shut down).
  ScopeExit detach([this, &waiter, &queue] {
    queue.remove(waiter);
    waiter_ = nullptr;
  });
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        static_assert(std::is_same_v<decltype(handler), detail::Resume>,
                      "use_awaitable's handler type changed: adapt Resume");
        if (set_) {
          asio::post(std::move(handler));
          return;
        }
        waiter.resume.emplace(std::move(handler));
        queue.add(waiter, ex);
      },
      asio::use_awaitable);
  co_return set_;
}

}  // namespace hosting::http
