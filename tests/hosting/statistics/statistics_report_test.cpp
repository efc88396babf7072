/*
 * Checks compute_report, which turns one RecordedMinute of request durations in nanoseconds into a
 * rate, an average and rank figures in milliseconds. It also checks the report's two renderings: a
 * text line with one decimal and a JSON object. The helpers build minutes from lists of
 * milliseconds, and minute_of shuffles the durations so the ranks cannot depend on arrival order.
 * The shortest-float writer used by the JSON is checked on its own, including that each text reads
 * back through std::stof.
 */
#include "hosting/statistics/statistics_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace hosting::statistics {
namespace {

std::vector<std::int64_t> milliseconds(std::initializer_list<double> ms) {
  std::vector<std::int64_t> out;
  // Converts milliseconds to nanoseconds, rounding to nearest by adding 0.5 before the cast, so
  // 12.34 ms gives exactly 12 340 000 ns despite binary float error.
  for (double m : ms) out.push_back(static_cast<std::int64_t>(m * 1'000'000 + 0.5));
  return out;
}

std::vector<std::int64_t> one_to(int n) {
  std::vector<std::int64_t> out;
  for (int i = 1; i <= n; ++i) out.push_back(std::int64_t{i} * 1'000'000);
  return out;
}

RecordedMinute minute_of(std::vector<std::int64_t> durations, std::int64_t drops = 0) {
  RecordedMinute m;
  // The total is summed before the shuffle; the sum is the same in any order.
  for (auto d : durations) m.total += d;
  // Recording order must not matter: shards are merged in no fixed order.
  std::shuffle(durations.begin(), durations.end(), std::mt19937(7));
  m.durations = std::move(durations);
  m.drops = drops;
  return m;
}

TEST(StatisticsReport, RanksAverageAndRateByRequestCount) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> durations;
    float avg, med, t90, t99, t99p9;
  };
  // avg divides the total, cut to whole milliseconds, by the count, so two of 1.9 ms give 3 / 2 =
  // 1.5 while every rank keeps 1.9. Each rank is one recorded value: of 10, 20, 30 the median is
  // 30. In the mixed case the sorted list is six 1s then four 5s, so med is 1 and t90 is 5.
  const std::vector<Case> cases = {
      {"idle minute", {}, 0, 0, 0, 0, 0},
      {"one of 12.34 ms", milliseconds({12.34}), 12, 12.34f, 12.34f, 12.34f, 12.34f},
      {"two of 1.9 ms: total cut to whole ms", milliseconds({1.9, 1.9}), 1.5f, 1.9f, 1.9f, 1.9f,
       1.9f},
      {"three", milliseconds({10, 20, 30}), 20, 30, 30, 30, 30},
      {"four", milliseconds({10, 20, 30, 40}), 25, 30, 40, 40, 40},
      {"ten", one_to(10), 5.5f, 6, 10, 10, 10},
      {"a hundred", one_to(100), 50.5f, 51, 91, 100, 100},
      {"a thousand", one_to(1000), 500.5f, 501, 901, 991, 1000},
      {"equal durations count separately", milliseconds({5, 5, 5, 5, 1, 1, 1, 1, 1, 1}), 2.6f, 1, 5,
       5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = c.durations.size();
    // Every case gets 3 drops and a fixed name, pid and time, which the report must pass through
    // unchanged; qps is the count over 60.
    auto r = compute_report("crm", 42, minute_of(c.durations, 3), 1692275770);
    EXPECT_EQ(r.name, "crm");
    EXPECT_EQ(r.pid, 42);
    EXPECT_EQ(r.tm, 1692275770);
    EXPECT_EQ(r.drops, 3);
    EXPECT_EQ(r.qps, static_cast<float>(n) / 60.0f);
    EXPECT_EQ(r.avg, c.avg);
    EXPECT_EQ(r.med, c.med);
    EXPECT_EQ(r.t90, c.t90);
    EXPECT_EQ(r.t99, c.t99);
    EXPECT_EQ(r.t99p9, c.t99p9);
  }
}

TEST(StatisticsReport, RankValuesKeepTheFractionOfAMillisecond) {
  // 2 000 requests: h = 1000, t = 200, o = 20, p = 2.
  std::vector<std::int64_t> d;
  for (int i = 1; i <= 2000; ++i) d.push_back(i * 1'000);  // 0.001 ms steps
  auto r = compute_report("crm", 1, minute_of(d), 0);
  // Sorted, the values run from 1 to 2000 µs. med is the value at index h = 1000 (1001 µs), t90 at
  // 2000 − 200 (1801 µs), t99 at 2000 − 20 and t99.9 at 2000 − 2.
  EXPECT_EQ(r.med, 1001'000 / 1e6f);
  EXPECT_EQ(r.t90, 1801'000 / 1e6f);
  EXPECT_EQ(r.t99, 1981'000 / 1e6f);
  EXPECT_EQ(r.t99p9, 1999'000 / 1e6f);
  // The total is exactly 2001 ms, so cutting it to whole milliseconds loses nothing: 2001 / 2000.
  EXPECT_EQ(r.avg, 2001.0f / 2000.0f);
}

TEST(StatisticsReport, LineShowsOneDecimal) {
  // One request in 60 s is about 0.0167/s, shown as 0.0, and 12.34 shows as 12.3; a default
  // RecordedMinute reports all zeros.
  EXPECT_EQ(report_line(compute_report("crm", 1, minute_of(milliseconds({12.34}), 2), 0)),
            "(crm) - qps: 0.0/s, drops: 2, avg time: 12.0ms, med: 12.3ms, 90th: 12.3ms, 99th: "
            "12.3ms, 99.9th: 12.3ms");
  EXPECT_EQ(report_line(compute_report("0.0.0.0:8888", 1, {}, 0)),
            "(0.0.0.0:8888) - qps: 0.0/s, drops: 0, avg time: 0.0ms, med: 0.0ms, 90th: 0.0ms, "
            "99th: 0.0ms, 99.9th: 0.0ms");
  // 1000 requests over 60 s give 16.67/s, printed as 16.7.
  EXPECT_EQ(report_line(compute_report("crm", 1, minute_of(one_to(1000)), 0)),
            "(crm) - qps: 16.7/s, drops: 0, avg time: 500.5ms, med: 501.0ms, 90th: 901.0ms, 99th: "
            "991.0ms, 99.9th: 1000.0ms");
}

TEST(StatisticsReport, JsonKeepsKeyOrderEscapesNameAndWritesShortestFloats) {
  EXPECT_EQ(
      report_json(compute_report("a<b>&\"c\"", 4242, minute_of(milliseconds({12.34})), 1692275770)),
      R"({"name":"a\u003cb\u003e\u0026\"c\"","tm":1692275770,"pid":4242,)"
      R"("qps":0.016666668,"drops":0,"avg":12,"med":12.34,"t90":12.34,"t99":12.34,)"
      R"("t99p9":12.34})");
  EXPECT_EQ(report_json(compute_report("crm", 7, minute_of({}, 5), 1)),
            R"({"name":"crm","tm":1,"pid":7,"qps":0,"drops":5,"avg":0,"med":0,"t90":0,"t99":0,)"
            R"("t99p9":0})");
}

TEST(StatisticsReport, ShortestSinglePrecisionText) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0"},
      {1.0f / 60.0f, "0.016666668"},
      {1.5f, "1.5"},
      {0.1f, "0.1"},
      {12.0f, "12"},
      {1e7f, "10000000"},
      {123456789.0f, "123456790"},
      {0.00125f, "0.00125"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-10f, "1.5e-10"},
      {1e21f, "1e+21"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-2.5f, "-2.5"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    append_shortest_float(out, value);
    EXPECT_EQ(out, text);
    // 1e-6 stays plain but 1e-7 switches to an exponent, and 1e21 gets a signed one. The float
    // nearest 123456789 prints as 123456790, the shortest digits that read back to it.
    EXPECT_EQ(std::stof(out), value) << out << " does not read back";
  }
}

}  // namespace
}  // namespace hosting::statistics
