/*
 * Drives the coroutine helpers through run_blocking. A spawned task either finishes, or hands its
 * exception to the failure callback given to spawn. Event::wait_until yields true once the event
 * is set and false when its deadline passes first.
 */
#include "hosting/http/async.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace hosting::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets the event before its first suspension, so the waiter may find it already set.
Task<void> set_later(Event& event) {
  event.set();
  co_return;
}

Task<void> fail_later() {
  throw std::runtime_error("worker failed");
  co_return;
}

struct Outcome {
  bool woke = false;
  bool timed_out = false;
  std::string failure;
};

// Rethrowing is how the message is read out of the exception_ptr; the event is set only after the
// failure text is stored, so the waiting task sees it.
void record_failure(Outcome& out, Event& failed, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    out.failure = x.what();
  }
  failed.set();
}

Task<void> exercise(Outcome& out, Event& done, Event& failed) {
  co_await spawn(set_later(done), [](std::exception_ptr) {});
  out.woke = co_await done.wait_until(Clock::now() + 10s);

  co_await spawn(fail_later(),
                 [&out, &failed](std::exception_ptr e) { record_failure(out, failed, e); });
  // No deadline: this waits until record_failure sets the event.
  co_await failed.wait_until(std::nullopt);

  Event never;
  // Nothing sets this event, so the wait ends at its 10 ms deadline and returns false.
  out.timed_out = !co_await never.wait_until(Clock::now() + 10ms);
}

TEST(Async, SpawnedTasksSignalCompletionAndFailure) {
  Outcome out;
  Event done;
  Event failed;
  run_blocking(exercise(out, done, failed));
  EXPECT_TRUE(out.woke);
  EXPECT_EQ(out.failure, "worker failed");
  EXPECT_TRUE(out.timed_out);
}

TEST(Async, RunBlockingRethrows) { EXPECT_THROW(run_blocking(fail_later()), std::runtime_error); }

// The event is set before the wait begins, so wait_until returns true at once even with no
// deadline.
Task<void> wait_set(bool& result) {
  Event e;
  e.set();
  result = co_await e.wait_until(std::nullopt);
}

TEST(Async, AnEventSetBeforeTheWaitDoesNotBlock) {
  bool result = false;
  run_blocking(wait_set(result));
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace hosting::http
