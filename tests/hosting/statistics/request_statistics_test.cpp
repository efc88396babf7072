#include "hosting/statistics/request_statistics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace hosting::statistics {
namespace {

using namespace std::chrono_literals;

TEST(RequestStatistics, TakeReturnsWhatWasRecordedAndEmptiesTheSet) {
  RequestStatistics stats("crm-api");
  EXPECT_EQ(stats.name(), "crm-api");
  EXPECT_EQ(stats.pid(), ::getpid());
  stats.RecordDuration(1900us);
  stats.RecordDrop();
  stats.RecordDuration(30ms);
  stats.RecordDuration(1900us);

  auto minute = stats.take();
  EXPECT_EQ(minute.durations, (std::vector<std::int64_t>{1'900'000, 30'000'000, 1'900'000}));
  EXPECT_EQ(minute.total, 33'800'000);
  EXPECT_EQ(minute.drops, 1);

  auto idle = stats.take();
  EXPECT_TRUE(idle.durations.empty());
  EXPECT_EQ(idle.total, 0);
  EXPECT_EQ(idle.drops, 0);

  stats.RecordDuration(5ms);
  EXPECT_EQ(stats.take().durations, std::vector<std::int64_t>{5'000'000});
}

TEST(RequestStatistics, FirstRecordStartsTheTaskOnceEvenIfItIsADrop) {
  int starts = 0;
  RequestStatistics stats("s", [&] { ++starts; });
  EXPECT_FALSE(stats.started());
  stats.take();
  EXPECT_EQ(starts, 0) << "taking does not start the task";
  stats.RecordDrop();
  EXPECT_TRUE(stats.started());
  stats.RecordDuration(1ms);
  stats.take();
  stats.RecordDrop();
  EXPECT_EQ(starts, 1);
}

TEST(RequestStatistics, HookMayRecordWithoutDeadlock) {
  RequestStatistics* self = nullptr;
  RequestStatistics stats("s", [&] { self->RecordDrop(); });
  self = &stats;
  stats.RecordDuration(1ms);
  EXPECT_EQ(stats.take().drops, 1);
}

TEST(RequestStatistics, ConcurrentRecordersAndTakerLoseNothing) {
  std::atomic<int> starts{0};
  RequestStatistics stats("s", [&] { starts.fetch_add(1); });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::int64_t taken_total = 0, taken_count = 0, taken_drops = 0;
  std::atomic<bool> done{false};
  std::thread taker([&] {
    while (!done.load()) {
      auto m = stats.take();
      taken_total += m.total;
      taken_count += static_cast<std::int64_t>(m.durations.size());
      taken_drops += m.drops;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        stats.RecordDuration(std::chrono::nanoseconds(i));
        if (i % 10 == 0) stats.RecordDrop();
      }
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  taker.join();
  auto rest = stats.take();
  taken_total += rest.total;
  taken_count += static_cast<std::int64_t>(rest.durations.size());
  taken_drops += rest.drops;

  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(taken_count, std::int64_t{kThreads} * kPerThread);
  EXPECT_EQ(taken_total, std::int64_t{kThreads} * kPerThread * (kPerThread - 1) / 2);
  EXPECT_EQ(taken_drops, std::int64_t{kThreads} * kPerThread / 10);
}

TEST(RequestStatistics, NameFallsBackToHostAndPort) {
  EXPECT_EQ(RequestStatistics::name_for("crm-api", "0.0.0.0", 8888), "crm-api");
  EXPECT_EQ(RequestStatistics::name_for("", "0.0.0.0", 8888), "0.0.0.0:8888");
}

}  // namespace
}  // namespace hosting::statistics
