/*
 * Checks resource-usage reporting: the CPU smoothing step, the one-line memory summary, HeapMeter,
 * which turns raw heap samples into running figures, and ResourceUsageTask. The task samples the
 * heap every 250 ms on a manual PeriodicScheduler, writes a stat line each minute, and calls a
 * trim once the arena figure has fallen far enough. Samplers and trims are lambdas over local
 * variables, so each test sets the heap figures by hand and counts the calls. Two tests instead
 * read the real allocator through the shared heap_checks helpers.
 */
#include "hosting/statistics/resource_usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hosting/logging/logger.h"
#include "hosting/settings/settings.h"
#include "hosting/statistics/cpu_usage.h"
#include "tests/hosting/logging/test_support.h"
#include "tests/hosting/statistics/heap_checks.h"

namespace hosting::statistics {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::kMi;
using testing::resident_bytes;

// The results are truncated, not rounded: 95.9 gives 95 where rounding would give 96.
TEST(ResourceUsage, SmoothingStepCutsTowardZero) {
  EXPECT_EQ(smooth_cpu_usage(0, 0), 0);
  EXPECT_EQ(smooth_cpu_usage(1000, 0), 950);
  EXPECT_EQ(smooth_cpu_usage(999, 0), 949);   // 949.05
  EXPECT_EQ(smooth_cpu_usage(100, 0.9), 95);  // 95.9
}

TEST(ResourceUsage, LineFormat) {
  MemoryFigures m;
  // kMi / 10 is an integer division, so Alloc is slightly under 3.1 MiB; the line prints one
  // decimal and still shows 3.1Mi.
  m.alloc = 3 * kMi + kMi / 10;
  m.total_alloc = 1536 * kMi;
  m.sys = 12 * kMi + kMi / 2;
  EXPECT_EQ(usage_line(0, m),
            "CPU: 0m, MEMORY: Alloc=3.1Mi, TotalAlloc=1536.0Mi, Sys=12.5Mi, NumGC=0");
}

TEST(ResourceUsage, TotalAllocatedAddsEveryRiseAndNeverFalls) {
  // Each sample is {in use, from the OS}. TotalAlloc adds only the rises of in use: 100, then +50
  // to 150; the fall to 120 adds nothing; +80 to 230; the fall to 50 adds nothing.
  std::deque<HeapFigures> samples = {{100, 1000}, {150, 1000}, {120, 900}, {200, 1100}, {50, 700}};
  // The sampler pops one sample per call, so the loop below must call sample exactly five times to
  // match the five entries.
  HeapMeter meter([&] {
    HeapFigures f = samples.front();
    samples.pop_front();
    return f;
  });
  std::vector<std::uint64_t> alloc, total, sys;
  for (int i = 0; i < 5; ++i) {
    MemoryFigures f = meter.sample();
    alloc.push_back(f.alloc);
    total.push_back(f.total_alloc);
    sys.push_back(f.sys);
    EXPECT_EQ(f.num_gc, 0u);
  }
  EXPECT_THAT(alloc, ElementsAre(100, 150, 120, 200, 50));
  EXPECT_THAT(total, ElementsAre(100, 150, 150, 230, 230));
  EXPECT_THAT(sys, ElementsAre(1000, 1000, 900, 1100, 700));
}

TEST(ResourceUsage, HeapFiguresFollowALargeAllocation) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces the one whose figures are read";
#endif
  constexpr std::size_t kSize = 64 * kMi;
  const auto [before, during] = testing::heap_figures_around_a_block(kSize);
  EXPECT_GE(during.in_use, before.in_use + kSize);
  EXPECT_GE(during.from_os, during.in_use);
}

TEST(ResourceUsage, TaskWritesTheLineEveryMinuteAndKeepsTheCpuFigureAtZero) {
  logging::testing::MemoryOutputs mem;
  logging::Logger::Options o;
  o.console = [&] { return mem.outputs(); };
  logging::Logger logger(o);
  auto scheduler = PeriodicScheduler::manual();
  std::uint64_t in_use = 2 * kMi;
  int reads = 0;
  ResourceUsageTask task(*scheduler, logger, [&] {
    ++reads;
    return HeapFigures{in_use, 8 * kMi};
  });

  // The manual scheduler runs in 250 ms steps, and 59 750 ms is 239 steps, one short of the
  // minute, so only heap samples have been taken so far.
  scheduler->advance(59750ms);
  EXPECT_TRUE(mem.stat->lines().empty());
  EXPECT_EQ(reads, 239) << "a heap sample at every 250 ms step";
  // It is raised before the 240th step so the minute's line carries the new figure: TotalAlloc is
  // 2 MiB from the first sample plus the 1 MiB rise, giving 3.0Mi.
  in_use = 3 * kMi;
  scheduler->advance(250ms);
  auto lines = mem.stat->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(R"("content":"CPU: 0m, MEMORY: Alloc=3.0Mi, TotalAlloc=3.0Mi, )"
                                  R"(Sys=8.0Mi, NumGC=0")"));
  EXPECT_EQ(cpu_usage(), 0);

  // Stat stays on but the level is error. setup returns a false value on success, and the next
  // minute must then write no stat entry.
  settings::LogSettings quiet;
  quiet.Level = "error";
  quiet.Stat = true;
  ASSERT_FALSE(logger.setup(quiet));
  scheduler->advance(60s);
  EXPECT_EQ(mem.stat->lines().size(), 1u) << "no stat entries at level error";
}

TEST(ResourceUsage, TaskTrimsTheHeapOnlyAfterARealFall) {
  logging::testing::MemoryOutputs mem;
  logging::Logger::Options o;
  o.console = [&] { return mem.outputs(); };
  logging::Logger logger(o);
  auto scheduler = PeriodicScheduler::manual();
  std::uint64_t in_arenas = 0;
  int trims = 0;
  ResourceUsageTask task(
      *scheduler, logger,
      [&] {
        // In use and the third figure both follow in_arenas, the value the steps below drive.
        return HeapFigures{in_arenas, 8 * kMi, in_arenas};
      },
      [&] { ++trims; });

  // (bytes in use inside the arenas at a step, trims expected after it)
  const std::pair<std::uint64_t, int> steps[] = {
      {10 * kMi, 0},  {100 * kMi, 0}, {90 * kMi, 0},  {84 * kMi, 1},  // 16 MiB below the peak
      {84 * kMi, 1},  {70 * kMi, 1},                                  // measured from 84 now
      {200 * kMi, 1}, {150 * kMi, 2}, {150 * kMi, 2}, {149 * kMi, 2},
  };
  // The peak rises to 100 MiB. 90 is only 10 below it; 84 is 16 below and trims once. The
  // reference is then 84, so 70 (14 below) does not trim. 200 sets a new peak and 150 trims again.
  for (const auto& [bytes, expected] : steps) {
    in_arenas = bytes;
    scheduler->advance(250ms);
    EXPECT_EQ(trims, expected) << "after a step at " << bytes / kMi << " MiB";
  }
}

// What the trim is for: memory freed on a thread other than the main one
// sits in that thread's arena, and without a trim it stays resident as long
// as one block above it is still in use.
TEST(ResourceUsage, TrimGivesFreedArenaMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces the one that is trimmed";
#endif
  // Both are written on the worker and read only after join, which orders those writes before the
  // reads.
  void* pin = nullptr;
  std::uint64_t after_free = 0;
  std::thread worker([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < 100000; ++i) {
      blocks.push_back(std::malloc(512));
      std::memset(blocks.back(), 1, 512);
    }
    pin = std::malloc(512);  // above the others: the arena's top cannot shrink
    for (void* b : blocks) std::free(b);
    after_free = resident_bytes();
  });
  worker.join();
  // The trim runs on the main thread after the worker has ended, yet the test expects it to shrink
  // the memory the worker freed.
  trim_heap();
  const std::uint64_t after_trim = resident_bytes();
  // The pin is freed only after the measurement, so the arena top stays blocked while the trim
  // runs.
  std::free(pin);
  testing::expect_trim_gave_back(after_free, after_trim);
}

}  // namespace
}  // namespace hosting::statistics
