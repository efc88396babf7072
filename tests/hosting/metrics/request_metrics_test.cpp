/*
 * Tests RequestMetrics and RouteMetrics, which record per-route request durations in a millisecond
 * histogram and per-status counts in a counter, but only while a RecordingSwitch is on. Each test
 * builds its own switch, metrics and registry through Fixture and checks either the exposed text
 * or the raw series. The last test uses the process-wide instances and the default registry.
 */
#include "hosting/metrics/request_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "hosting/metrics/registry.h"
#include "hosting/metrics/text_format.h"

namespace hosting::metrics {
namespace {

using namespace std::chrono_literals;

// Request metrics of their own, so each test starts with the switch off
// and no series.
struct Fixture {
  RecordingSwitch sw;
  // metrics is built from sw, so sw must be declared, and therefore constructed, before it.
  RequestMetrics metrics{sw};
  Registry registry;

  Fixture() {
    // Both collectors must register without error into the fixture's own registry.
    EXPECT_FALSE(registry.add(metrics.durations_collector()));
    EXPECT_FALSE(registry.add(metrics.codes_collector()));
  }
  // Renders everything gathered as text; an empty string means no family has any series yet.
  std::string text() const { return write_text(registry.gather().value()); }
};

TEST(RouteMetrics, RecordsNothingWhileTheSwitchIsOff) {
  Fixture f;
  RouteMetrics route(f.metrics, "/tolvaran/clue/add", "POST");
  // With the switch off, neither the route's record nor the direct record_duration and
  // record_status calls add anything.
  route.record(3ms, 200);
  f.metrics.record_duration(3, "/tolvaran/clue/add", "POST");
  f.metrics.record_status("/tolvaran/clue/add", "200", "POST");
  EXPECT_EQ(f.text(), "");
  // Turning the switch on takes effect for the next record on a RouteMetrics that already exists.
  f.sw.turn_on();
  EXPECT_TRUE(f.sw.on());
  route.record(3ms, 200);
  EXPECT_NE(f.text(), "");
}

TEST(RouteMetrics, ExpositionOfOneRouteWithThreeStatuses) {
  Fixture f;
  f.sw.turn_on();
  RouteMetrics other(f.metrics, "/tolvaran/custom/add", "POST");  // no request: no series
  RouteMetrics route(f.metrics, "/tolvaran/clue/add", "POST");
  route.record(5900us, 200);     // observed as 5
  route.record(1000900us, 400);  // observed as 1000
  // 1001 ms exceeds the top bound of 1000, so it appears only in +Inf, and the sum is 5 + 1000 +
  // 1001 = 2006.
  route.record(1001ms, 503);
  // The counter family precedes the histogram because gather sorts by name. The code label sits
  // between path and method as declared, while histogram lines have no code label and end with le.
  EXPECT_EQ(
      f.text(),
      "# HELP http_server_requests_code_total http server requests error count.\n"
      "# TYPE http_server_requests_code_total counter\n"
      "http_server_requests_code_total{path=\"/tolvaran/clue/add\",code=\"200\",method=\"POST\"} "
      "1\n"
      "http_server_requests_code_total{path=\"/tolvaran/clue/add\",code=\"400\",method=\"POST\"} "
      "1\n"
      "http_server_requests_code_total{path=\"/tolvaran/clue/add\",code=\"503\",method=\"POST\"} "
      "1\n"
      "# HELP http_server_requests_duration_ms http server requests duration(ms).\n"
      "# TYPE http_server_requests_duration_ms histogram\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"5\"} 1\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"10\"} 1\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"25\"} 1\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"50\"} 1\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"100\"} 1\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"250\"} 1\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"500\"} 1\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"1000\"} 2\n"
      "http_server_requests_duration_ms_bucket{path=\"/tolvaran/clue/"
      "add\",method=\"POST\",le=\"+Inf\"} 3\n"
      "http_server_requests_duration_ms_sum{path=\"/tolvaran/clue/add\",method=\"POST\"} 2006\n"
      "http_server_requests_duration_ms_count{path=\"/tolvaran/clue/add\",method=\"POST\"} 3\n");
}

TEST(RouteMetrics, UncachedStatusCodesAndPlainRecordingShareTheSeries) {
  Fixture f;
  f.sw.turn_on();
  RouteMetrics route(f.metrics, "/p", "POST");
  // The unusual code 999 still gets its own series, and 200 recorded through the route and
  // directly lands on one series, giving 2 each.
  route.record(1ms, 999);
  route.record(1ms, 999);
  route.record(1ms, 200);
  f.metrics.record_status("/p", "200", "POST");
  f.metrics.record_duration(7, "/p", "POST");
  EXPECT_EQ(f.metrics.codes().with({"/p", "999", "POST"}).value(), 2u);
  EXPECT_EQ(f.metrics.codes().with({"/p", "200", "POST"}).value(), 2u);
  Sample s;
  f.metrics.durations().with({"/p", "POST"}).read(s);
  // Four durations, three of 1 ms and one of 7, so the count is 4 and the sum 10.
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.sum, 10.0);
}

TEST(RouteMetrics, ConcurrentRecordingLosesNothing) {
  Fixture f;
  f.sw.turn_on();
  RouteMetrics route(f.metrics, "/p", "POST");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread records durations of 0, 1 and 2 ms under its own status code, 200 plus its
      // index.
      for (int i = 0; i < kPerThread; ++i) route.record(std::chrono::milliseconds(i % 3), 200 + t);
    });
  }
  for (auto& t : threads) t.join();
  Sample s;
  f.metrics.durations().with({"/p", "POST"}).read(s);
  EXPECT_EQ(s.count, std::uint64_t{kThreads * kPerThread});
  // Every duration is at most 2 ms, below the lowest bound of 5, so the first cumulative bucket
  // holds every observation.
  EXPECT_EQ(s.cumulative_counts.front(), std::uint64_t{kThreads * kPerThread});
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(f.metrics.codes().with({"/p", std::to_string(200 + t), "POST"}).value(),
              std::uint64_t{kPerThread});
  }
}

TEST(RequestMetrics, ProcessWideVectorsAreInTheDefaultRegistry) {
  auto& m = request_metrics();
  // request_metrics returns the same object on every call.
  EXPECT_EQ(&m, &request_metrics());
  EXPECT_EQ(m.durations().name(), "http_server_requests_duration_ms");
  EXPECT_EQ(m.codes().name(), "http_server_requests_code_total");
  // Registering the same names again is refused.
  EXPECT_TRUE(default_registry().add(m.codes_collector()));
  // The process-wide switch must be on, or record_status below would add no series.
  recording_switch().turn_on();
  m.record_status("/tolvaran/info/employinfo", "200", "POST");
  auto gathered = default_registry().gather();
  ASSERT_TRUE(gathered.ok()) << gathered.error().text();
  std::vector<std::string> names;
  for (const auto& f : gathered.value()) names.push_back(f.name);
  // The duration histogram has no series yet, so it is not exposed.
  EXPECT_NE(std::find(names.begin(), names.end(), "http_server_requests_code_total"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "http_server_requests_duration_ms"), names.end());
}

}  // namespace
}  // namespace hosting::metrics
