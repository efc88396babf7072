/*
 * RequestStatistics records request durations and drops from any thread, and take() hands over
 * what was recorded and empties the set. The fixture uses a manual PeriodicScheduler whose time
 * moves only on advance(), a logger whose console outputs are held in memory, a fixed unix time
 * and a ReportDestination of its own. The first record starts a 60 s task; each run takes the
 * minute, posts its report and then writes a stat line. The tests check the line format, memory
 * held across minutes, report posting and its failures, and that concurrent record and take calls
 * lose no data.
 */
#include "hosting/statistics/request_statistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hosting/logging/logger.h"
#include "hosting/settings/settings.h"
#include "hosting/statistics/report_poster.h"
#include "tests/hosting/logging/test_support.h"
#include "tests/support/http_receiver.h"

namespace hosting::statistics {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A statistics set whose minutes pass on a manual clock, whose entries land
// in memory and whose reports go to a destination of its own.
class RequestStatisticsTest : public ::testing::Test {
 protected:
  RequestStatisticsTest() {
    logging::Logger::Options o;
    // The console outputs are the memory ones, so each entry the logger writes can be read back
    // from mem_.
    o.console = [this] { return mem_.outputs(); };
    logger_ = std::make_unique<logging::Logger>(o);
  }

  RequestStatistics::Options options() {
    RequestStatistics::Options o;
    o.scheduler = scheduler_.get();
    o.logger = logger_.get();
    o.destination = &destination_;
    // A fixed time keeps the "tm" field of the posted report predictable.
    o.unix_seconds = [] { return std::int64_t{1692275770}; };
    return o;
  }

  // The content of every stat entry so far.
  std::vector<std::string> stat_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : mem_.stat->lines()) {
      const auto at = line.find("\"content\":\"") + 11;
      out.push_back(line.substr(at, line.find('"', at) - at));
    }
    return out;
  }

  std::vector<std::string> failures_;
  // failures_ is declared before scheduler_, so it is built first and destroyed last, and the
  // scheduler's failure callback always has a live vector to write into.
  std::unique_ptr<PeriodicScheduler> scheduler_ =
      PeriodicScheduler::manual([this](std::string_view what) { failures_.emplace_back(what); });
  logging::testing::MemoryOutputs mem_;
  std::unique_ptr<logging::Logger> logger_;
  ReportDestination destination_;
};

// The line for a minute with nothing recorded: every figure is zero.
constexpr const char* kIdle =
    "(crm) - qps: 0.0/s, drops: 0, avg time: 0.0ms, med: 0.0ms, 90th: 0.0ms, 99th: 0.0ms, "
    "99.9th: 0.0ms";

TEST_F(RequestStatisticsTest, TakeReturnsWhatWasRecordedAndEmptiesTheSet) {
  RequestStatistics stats("crm", options());
  EXPECT_EQ(stats.name(), "crm");
  EXPECT_EQ(stats.pid(), ::getpid());
  stats.RecordDuration(1900us);
  stats.RecordDrop();
  stats.RecordDuration(30ms);
  stats.RecordDuration(1900us);

  auto minute = stats.take();
  // Durations come back in nanoseconds (1900us gives 1,900,000) in no set order; total is their
  // sum, 1.9 + 30 + 1.9 ms = 33.8 ms.
  EXPECT_THAT(minute.durations, ::testing::UnorderedElementsAre(1'900'000, 30'000'000, 1'900'000));
  EXPECT_EQ(minute.total, 33'800'000);
  EXPECT_EQ(minute.drops, 1);

  auto idle = stats.take();
  EXPECT_TRUE(idle.durations.empty());
  EXPECT_EQ(idle.total, 0);
  EXPECT_EQ(idle.drops, 0);
}

TEST_F(RequestStatisticsTest, TheFirstRecordStartsTheMinutesAndTheyNeverStop) {
  RequestStatistics stats("crm", options());
  // Time passing before any record writes nothing and does not start the task.
  scheduler_->advance(5min);
  EXPECT_FALSE(stats.started());
  EXPECT_TRUE(stat_lines().empty()) << "no line before the first request or drop";

  scheduler_->advance(17s);
  stats.RecordDrop();  // a refusal alone starts the task
  EXPECT_TRUE(stats.started());
  stats.RecordDrop();
  // The task started 17 s into the clock, so 59 s later its first minute is not over; one more
  // second completes it. With no durations, qps and all times are zero.
  scheduler_->advance(59s);
  EXPECT_TRUE(stat_lines().empty()) << "minutes count from the first record, not the clock";
  scheduler_->advance(1s);
  EXPECT_THAT(stat_lines(),
              ElementsAre("(crm) - qps: 0.0/s, drops: 2, avg time: 0.0ms, med: 0.0ms, 90th: "
                          "0.0ms, 99th: 0.0ms, 99.9th: 0.0ms"));

  stats.RecordDuration(12340us);
  scheduler_->advance(60s);
  scheduler_->advance(60s);
  // The second minute has one duration of 12.34 ms: the average is shown as 12.0 while the
  // percentiles show 12.3, and qps 1/60 rounds to 0.0. The idle third minute shows the task keeps
  // running.
  EXPECT_THAT(stat_lines(),
              ElementsAre(::testing::_,
                          "(crm) - qps: 0.0/s, drops: 0, avg time: 12.0ms, med: 12.3ms, 90th: "
                          "12.3ms, 99th: 12.3ms, 99.9th: 12.3ms",
                          kIdle));
  EXPECT_THAT(mem_.stat->lines()[0], HasSubstr(R"("level":"stat")"));
  EXPECT_TRUE(failures_.empty());
}

// Every recorded duration used to stay in memory for good when nothing took
// the minute out; the set must hold no more than about one minute's worth.
TEST_F(RequestStatisticsTest, MemoryStaysBoundedOverManyMinutes) {
  RequestStatistics stats("crm", options());
  // Each minute holds 20,000 durations at 8 bytes each, 160,000 bytes, so the bound is twice that;
  // 20,000 per 60 s is the expected 333.3 qps.
  constexpr int kPerMinute = 20'000;
  // One minute's durations with some slack for block rounding.
  constexpr std::size_t kBound = 2 * kPerMinute * sizeof(std::int64_t);
  for (int minute = 0; minute < 6; ++minute) {
    for (int i = 0; i < kPerMinute; ++i) stats.RecordDuration(std::chrono::microseconds(i));
    EXPECT_LE(stats.held_bytes(), kBound) << "minute " << minute;
    scheduler_->advance(60s);
    EXPECT_LE(stats.held_bytes(), kBound) << "minute " << minute;
  }
  const auto lines = stat_lines();
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& line : lines) EXPECT_THAT(line, HasSubstr("qps: 333.3/s"));
  scheduler_->advance(60s);
  // After an idle minute, held_bytes is 0.
  EXPECT_EQ(stats.held_bytes(), 0u) << "an idle minute gives the room back";
}

// A spike's blocks are not all kept for the next minute: the memory would
// stay for a minute after the spike.
TEST_F(RequestStatisticsTest, AfterASpikeMinuteAtMostTheBoundIsKept) {
  RequestStatistics stats("crm", options());
  // 400,000 records in one minute is 400,000 / 60 = 6666.7 qps.
  constexpr int kSpike = 400'000;  // 3.2 MB of durations, one thread
  for (int i = 0; i < kSpike; ++i) stats.RecordDuration(std::chrono::microseconds(1));
  EXPECT_GE(stats.held_bytes(), kSpike * sizeof(std::int64_t));
  scheduler_->advance(60s);
  ASSERT_THAT(stat_lines(), ElementsAre(HasSubstr("qps: 6666.7/s")));
  EXPECT_GT(stats.held_bytes(), 0u) << "a busy minute keeps blocks for the next";
  // After the spike minute some blocks are kept, but no more than 64 KiB.
  EXPECT_LE(stats.held_bytes(), 64u * 1024u);
}

TEST_F(RequestStatisticsTest, ReportIsPostedBeforeTheLineAndFailuresAreLogged) {
  hosting::testing::HttpReceiver collector("HTTP/1.1 204 No Content");
  destination_.install(std::make_unique<ReportPoster>(collector.url()));
  RequestStatistics stats("crm", options());
  stats.RecordDuration(12340us);
  scheduler_->advance(60s);

  auto got = collector.received();
  ASSERT_EQ(got.size(), 1u);
  // The body uses the fixed time, the process id, qps 1/60 and an average of 12 next to
  // percentiles of 12.34 ms.
  EXPECT_EQ(got[0].body,
            std::string(R"({"name":"crm","tm":1692275770,"pid":)") + std::to_string(::getpid()) +
                R"(,"qps":0.016666668,"drops":0,"avg":12,"med":12.34,"t90":12.34,"t99":12.34,)"
                R"("t99p9":12.34})");
  auto errors = mem_.error->lines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], HasSubstr("write report failed, code: 204, reason: 204 No Content"));
  EXPECT_THAT(errors[1], HasSubstr("submit failed"));
  // The 204 makes the post fail, which logs two errors, yet the stat line is still written.
  EXPECT_EQ(stat_lines().size(), 1u) << "the line is written although the post failed";
}

TEST_F(RequestStatisticsTest, StatSwitchAndLevelSilenceTheLineButNotTheReport) {
  hosting::testing::HttpReceiver collector("HTTP/1.1 200 OK");
  destination_.install(std::make_unique<ReportPoster>(collector.url()));
  settings::LogSettings quiet;
  quiet.Level = "info";
  quiet.Stat = false;
  // setup returns a falsy value on success. The settings turn off the stat line, while the two
  // reports over 120 s still go out.
  ASSERT_FALSE(logger_->setup(quiet));

  RequestStatistics stats("crm", options());
  stats.RecordDuration(1ms);
  scheduler_->advance(120s);
  EXPECT_TRUE(stat_lines().empty());
  EXPECT_EQ(collector.received().size(), 2u);
}

TEST_F(RequestStatisticsTest, ConcurrentRecordersAndTakerLoseNothing) {
  RequestStatistics stats("crm", options());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  // taker calls take() in a loop while the four recorders run, and a last take after the joins
  // collects what remains.
  std::int64_t taken_total = 0, taken_count = 0, taken_drops = 0;
  std::atomic<bool> done{false};
  auto add = [&](const RecordedMinute& m) {
    taken_total += m.total;
    taken_count += static_cast<std::int64_t>(m.durations.size());
    taken_drops += m.drops;
  };
  std::thread taker([&] {
    while (!done.load()) add(stats.take());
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
  add(stats.take());

  // The expected values are 4 × 20,000 = 80,000 durations; a total of 4 × (0 + … + 19,999) = 4 ×
  // 199,990,000 ns; and one drop for every tenth i, 4 × 2,000 = 8,000.
  EXPECT_EQ(taken_count, std::int64_t{kThreads} * kPerThread);
  EXPECT_EQ(taken_total, std::int64_t{kThreads} * kPerThread * (kPerThread - 1) / 2);
  EXPECT_EQ(taken_drops, std::int64_t{kThreads} * kPerThread / 10);
}

TEST(RequestStatistics, NameFallsBackToHostAndPort) {
  EXPECT_EQ(RequestStatistics::name_for("crm-api", "0.0.0.0", 8888), "crm-api");
  // An empty name falls back to "host:port".
  EXPECT_EQ(RequestStatistics::name_for("", "0.0.0.0", 8888), "0.0.0.0:8888");
}

}  // namespace
}  // namespace hosting::statistics
