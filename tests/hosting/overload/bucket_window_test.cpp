#include "hosting/overload/bucket_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/hosting/overload/manual_clock.h"

namespace hosting::overload {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// What visit() hands over, as (sum, count) pairs, oldest first.
using Seen = std::vector<std::pair<double, std::int64_t>>;

Seen seen(const BucketWindow& w) {
  Seen out;
  w.visit([&](const BucketWindow::Bucket& b) { out.emplace_back(b.sum, b.count); });
  return out;
}

TEST(BucketWindow, VisitsTheSlotsInsideTheWindowOldestFirst) {
  ManualClock t;
  BucketWindow all(3, 10ms, false, t.clock());
  BucketWindow past(3, 10ms, true, t.clock());

  // A fresh window: every bucket is inside it and empty; ignoring the
  // current slot leaves one out.
  EXPECT_EQ(seen(all), (Seen{{0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(seen(past), (Seen{{0, 0}, {0, 0}}));

  // Five slots, one value each plus a second in the first: the buckets
  // wrap around and only the three newest slots remain.
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) {
    all.record(v);
    past.record(v);
    if (v == 1.0) {
      all.record(10);
      past.record(10);
    }
    t.advance(10ms);
  }
  t.advance(-10ms);  // back inside the slot that got 5
  EXPECT_EQ(seen(all), (Seen{{3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(seen(past), (Seen{{3, 1}, {4, 1}}));

  // One slot later with nothing recorded: the new current slot is empty and
  // left out either way, and the oldest slot has left the window.
  t.advance(10ms);
  EXPECT_EQ(seen(all), (Seen{{4, 1}, {5, 1}}));
  EXPECT_EQ(seen(past), (Seen{{4, 1}, {5, 1}}));

  // A whole window later nothing is inside it.
  t.advance(20ms);
  EXPECT_EQ(seen(all), Seen{});
  t.advance(1h);
  EXPECT_EQ(seen(past), Seen{});

  // Recording after a long pause clears every stale bucket.
  all.record(7);
  EXPECT_EQ(seen(all), (Seen{{0, 0}, {0, 0}, {7, 1}}));
}

TEST(BucketWindow, SkippedSlotsAreEmptyAfterTheNextRecord) {
  ManualClock t;
  BucketWindow w(4, 10ms, false, t.clock());
  w.record(1);
  t.advance(30ms);
  // Slots 1 and 2 got nothing and slot 3 (now) nothing yet: only slot 0.
  EXPECT_EQ(seen(w), (Seen{{1, 1}}));
  w.record(2);
  EXPECT_EQ(seen(w), (Seen{{1, 1}, {0, 0}, {0, 0}, {2, 1}}));
}

// Slot boundaries stay at the creation time plus whole widths, whatever the
// time of the record that moves into a new slot.
TEST(BucketWindow, SlotsStartAtWholeWidthsFromCreation) {
  ManualClock t;
  BucketWindow w(2, 10ms, false, t.clock());
  t.advance(15ms);  // slot 1, 5 ms in
  w.record(1);
  t.advance(4ms);  // 19 ms: still slot 1
  w.record(1);
  EXPECT_EQ(seen(w), (Seen{{0, 0}, {2, 2}}));
  t.advance(1ms);  // 20 ms: slot 2 begins
  w.record(1);
  EXPECT_EQ(seen(w), (Seen{{2, 2}, {1, 1}}));
}

// Records take no lock: values recorded at once by many threads, some of
// them into a slot that has just become current, must all be counted.
TEST(BucketWindow, ConcurrentRecordsAreAllCounted) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::atomic<std::int64_t> now{std::chrono::nanoseconds(1h).count()};
  BucketWindow w(4, 10ms, false, [&] { return std::chrono::nanoseconds(now.load()); });
  now += std::chrono::nanoseconds(10ms).count();  // every thread's first record opens slot 1
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kPerThread; ++j) w.record(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen(w),
            (Seen{{0, 0}, {0, 0}, {0, 0}, {kThreads * kPerThread, kThreads * kPerThread}}));
}

TEST(BucketWindow, RefusesAShapeWithoutSlots) {
  EXPECT_THROW(BucketWindow(0, 10ms, false), std::invalid_argument);
  EXPECT_THROW(BucketWindow(3, 0ms, false), std::invalid_argument);
}

}  // namespace
}  // namespace hosting::overload
