/*
 * Drives PeriodicScheduler on both clocks: manual(), which moves only when advance is called, and
 * the default one, which ticks on a thread of its own. every takes a period and a task and returns
 * a Handle that stops the ticker on cancel or when destroyed. The tests check that due ticks run
 * in time order, that a throwing task is reported and keeps ticking, and that cancel works from
 * inside the task, after the scheduler is gone, and while a task runs.
 */
#include "hosting/common/periodic_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hosting {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicScheduler, ManualClockRunsDueTicksInTimeOrder) {
  auto scheduler = PeriodicScheduler::manual();
  std::vector<std::string> runs;
  auto fast = scheduler->every(250ms, [&] { runs.push_back("fast"); });
  auto slow = scheduler->every(1s, [&] { runs.push_back("slow"); });

  scheduler->advance(249ms);
  EXPECT_TRUE(runs.empty());
  scheduler->advance(1ms);
  EXPECT_EQ(runs, std::vector<std::string>{"fast"});
  runs.clear();
  // Both fall due at 1 s; the fast one was queued first for that moment.
  scheduler->advance(1750ms);
  // From 250ms to 2000ms fast falls due at 500, 750, 1000, 1250, 1500, 1750 and 2000, seven runs,
  // and slow at 1000 and 2000.
  EXPECT_EQ(runs, (std::vector<std::string>{"fast", "fast", "fast", "slow", "fast", "fast", "fast",
                                            "fast", "slow"}));
}

TEST(PeriodicScheduler, AFailingTaskIsReportedAndKeepsTicking) {
  std::vector<std::string> failures;
  auto scheduler =
      PeriodicScheduler::manual([&](std::string_view what) { failures.emplace_back(what); });
  int runs = 0;
  auto ticker = scheduler->every(1min, [&] {
    ++runs;
    if (runs == 1) throw std::runtime_error("first minute broke");
    if (runs == 2) throw 42;
  });
  scheduler->advance(3min);
  EXPECT_EQ(runs, 3);
  // A std::exception is reported by its what() text; the thrown int, which is no std::exception,
  // as unknown failure.
  EXPECT_EQ(failures, (std::vector<std::string>{"first minute broke", "unknown failure"}));
}

TEST(PeriodicScheduler, CancelStopsATickerAlsoFromInsideItsTask) {
  auto scheduler = PeriodicScheduler::manual();
  int a = 0, b = 0;
  PeriodicScheduler::Handle self;
  self = scheduler->every(1s, [&] {
    ++a;
    // The cancel takes effect before the next tick, so a stays at 1.
    self.cancel();
  });
  {
    auto scoped = scheduler->every(1s, [&] { ++b; });
    scheduler->advance(2s);
  }
  // scoped was destroyed after the 2s advance, so b saw only the ticks at 1s and 2s.
  scheduler->advance(5s);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);

  // A handle that outlives its scheduler cancels nothing and does not crash.
  auto other = PeriodicScheduler::manual();
  auto orphan = other->every(1s, [] {});
  other.reset();
  orphan.cancel();
}

TEST(PeriodicScheduler, RealClockTicksOnItsThreadAndCancelWaitsForARunningTask) {
  PeriodicScheduler scheduler;
  std::atomic<int> ticks{0};
  std::atomic<bool> inside{false};
  std::thread::id ran_on;
  auto ticker = scheduler.every(5ms, [&] {
    inside = true;
    ran_on = std::this_thread::get_id();
    std::this_thread::sleep_for(20ms);
    ++ticks;
    inside = false;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ticks.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(ticks.load(), 2);
  while (!inside.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Reached while the task sleeps in its 20ms run; cancel must not return before that run ends.
  ticker.cancel();
  EXPECT_FALSE(inside.load()) << "cancel returned while the task still ran";
  // The task ran on the scheduler's thread, not the test's.
  EXPECT_NE(ran_on, std::this_thread::get_id());
  const int after = ticks.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks.load(), after);
}

}  // namespace
}  // namespace hosting
