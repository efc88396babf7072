/*
 * Checks StackThrottle::admit against a clock the test controls. A dropped entry gives nullopt,
 * and a pass gives the number dropped since the previous pass. The cases cover the cool-down
 * boundary, a zero cool-down, cool-downs too large for nanoseconds, and many threads racing for
 * one pass.
 */
#include "hosting/logging/stack_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/hosting/logging/test_support.h"

namespace hosting::logging {
namespace {

using namespace std::chrono;

TEST(StackThrottleTest, CooldownDropsAndCountsWithStrictlyMoreRule) {
  std::int64_t now = 0;
  StackThrottle throttle(std::make_shared<testing::MemoryWriter>(), milliseconds(100),
                         [&] { return milliseconds(now); });
  // With a 100 ms cool-down, 101 is strictly more than 100 after start, so it passes. 151 is only
  // 50 after that pass and is dropped; 202 is 101 after it, so 202 passes and reports the one drop
  // at 151.
  const std::pair<std::int64_t, std::optional<std::uint64_t>> steps[] = {
      {50, std::nullopt},   // the first cool-down counts from process start
      {100, std::nullopt},  // exactly the cool-down is not more than it
      {101, 2},             // passes and reports the two dropped
      {151, std::nullopt},
      {202, 1},
      {500, 0},
  };
  for (const auto& [at, expected] : steps) {
    now = at;
    EXPECT_EQ(throttle.admit(), expected) << "at " << at << " ms";
  }
}

TEST(StackThrottleTest, ZeroCooldownLetsEverythingPass) {
  StackThrottle throttle(std::make_shared<testing::MemoryWriter>(), milliseconds(0),
                         [] { return nanoseconds(1); });
  // A clock at 1 ns is already past a zero cool-down, so each call passes with nothing dropped.
  EXPECT_EQ(throttle.admit(), 0u);
  EXPECT_EQ(throttle.admit(), 0u);
}

TEST(StackThrottleTest, CooldownsBeyondTheNanosecondRangeKeepTheirSign) {
  // A year after start: far beyond any cool-down that fits in nanoseconds.
  const nanoseconds now = hours(24 * 365);
  const std::pair<milliseconds, std::optional<std::uint64_t>> cases[] = {
      {milliseconds::max(), std::nullopt},  // "never": dropped
      {milliseconds::min(), 0u},            // below 0: every entry passes
  };
  for (const auto& [cooldown, expected] : cases) {
    StackThrottle throttle(std::make_shared<testing::MemoryWriter>(), cooldown,
                           [&] { return now; });
    EXPECT_EQ(throttle.admit(), expected) << cooldown.count();
  }
}

// Eight threads make 8000 calls at one fixed time that is past the cool-down. Exactly one of them
// may pass, and the next pass, at 2000 ms, reports the other 7999 as dropped.
TEST(StackThrottleTest, ConcurrentCallersLetOnePassPerCooldown) {
  std::atomic<std::int64_t> now{1000};
  StackThrottle throttle(std::make_shared<testing::MemoryWriter>(), milliseconds(100),
                         [&] { return milliseconds(now.load()); });
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (throttle.admit()) ++passed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 1);
  now = 2000;
  EXPECT_EQ(throttle.admit(), 7999u);
}

}  // namespace
}  // namespace hosting::logging
