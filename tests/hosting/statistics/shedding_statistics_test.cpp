/*
 * Checks the per-minute shedding statistics. shedding_line formats the counters and picks the
 * shedding_stat_drop tag when drops are above zero. The task from start_shedding_task takes and
 * resets the counters every 60 s on a manual scheduler, and writes a stat line only while stat
 * logging is on. The process-wide instance is also checked for identity and name.
 */
#include "hosting/statistics/shedding_statistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosting/logging/logger.h"
#include "hosting/settings/settings.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::statistics {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(SheddingStatistics, LineFormsByDrops) {
  EXPECT_EQ(shedding_line("api", 0, {12, 11, 0}),
            "(api) shedding_stat [1m], cpu: 0, total: 12, pass: 11, drop: 0");
  EXPECT_EQ(shedding_line("api", 0, {12, 9, 3}),
            "(api) shedding_stat_drop [1m], cpu: 0, total: 12, pass: 9, drop: 3");
}

TEST(SheddingStatistics, TaskWritesAndResetsEveryMinuteAlsoWhenSilenced) {
  logging::testing::MemoryOutputs mem;
  logging::Logger::Options o;
  o.console = [&] { return mem.outputs(); };
  logging::Logger logger(o);
  auto scheduler = PeriodicScheduler::manual();
  SheddingStatistics stats("api");
  auto task = start_shedding_task(stats, *scheduler, logger);

  // Three totals and two passes land in the first minute; nothing is written at 59 s, and the line
  // appears when the scheduler reaches 60 s.
  for (int i = 0; i < 3; ++i) stats.add_total();
  stats.add_pass();
  stats.add_pass();
  scheduler->advance(59s);
  EXPECT_TRUE(mem.stat->lines().empty());
  scheduler->advance(1s);
  // Added after the first line, so they count toward the second minute; the third minute stays
  // empty and still writes an all-zero line.
  stats.add_total();
  stats.add_drop();
  scheduler->advance(60s);
  scheduler->advance(60s);
  auto lines = mem.stat->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0],
              HasSubstr("\"(api) shedding_stat [1m], cpu: 0, total: 3, pass: 2, drop: 0\""));
  EXPECT_THAT(lines[1],
              HasSubstr("\"(api) shedding_stat_drop [1m], cpu: 0, total: 1, pass: 0, drop: 1\""));
  EXPECT_THAT(lines[2],
              HasSubstr("\"(api) shedding_stat [1m], cpu: 0, total: 0, pass: 0, drop: 0\""));

  settings::LogSettings quiet;
  quiet.Level = "info";
  quiet.Stat = false;
  ASSERT_FALSE(logger.setup(quiet));
  // With Stat off, this total is still taken and discarded at the next minute.
  stats.add_total();
  scheduler->advance(60s);
  EXPECT_EQ(mem.stat->lines().size(), 3u);
  EXPECT_EQ(stats.take().total, 0) << "the counters are reset although no line is written";
}

TEST(SheddingStatistics, ProcessWideInstanceIsNamedApiAndCreatedOnce) {
  SheddingStatistics& first = shedding_statistics();
  EXPECT_EQ(&first, &shedding_statistics());
  EXPECT_EQ(first.name(), "api");
}

}  // namespace
}  // namespace hosting::statistics
