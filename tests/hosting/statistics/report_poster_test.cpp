/*
 * ReportPoster sends a statistics report as JSON to a collector URL and returns the failure texts,
 * which is an empty list on success. HttpReceiver is a local server that records each request it
 * receives and answers with the status line it was given. make_report_poster only accepts http and
 * https collector URLs, and ReportDestination posts nothing until a poster has been installed,
 * then logs each failure text as an error.
 */
#include "hosting/statistics/report_poster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hosting/logging/logger.h"
#include "tests/hosting/logging/test_support.h"
#include "tests/support/http_receiver.h"

namespace hosting::statistics {
namespace {

using namespace std::chrono_literals;
using hosting::testing::HttpReceiver;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The duration is in nanoseconds, 12.34 ms; the arguments after it are the name, a pid and a fixed
// unix time.
StatisticsReport sample_report() {
  RecordedMinute minute;
  minute.durations = {12'340'000};
  minute.total = 12'340'000;
  return compute_report("crm", 4242, minute, 1692275770);
}

TEST(ReportPoster, PostsTheJsonReportAndOnly200Succeeds) {
  HttpReceiver ok("HTTP/1.1 200 OK");
  ReportPoster poster(ok.url("/stat?app=crm"));
  EXPECT_TRUE(poster.post(sample_report()).empty());

  auto got = ok.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0].head, ::testing::StartsWith("POST /stat?app=crm HTTP/1.1\r\n"));
  EXPECT_THAT(got[0].head, HasSubstr("\r\nContent-Type: application/json; charset=utf-8\r\n"));
  EXPECT_EQ(got[0].body, report_json(sample_report()));

  // Any status other than 200 fails, including 204. Each failure gives two texts: the code and
  // reason first, then "submit failed".
  for (const auto& [line, entry] : std::vector<std::pair<std::string, std::string>>{
           {"HTTP/1.1 204 No Content", "write report failed, code: 204, reason: 204 No Content"},
           {"HTTP/1.1 500 Internal Server Error",
            "write report failed, code: 500, reason: 500 Internal Server Error"},
       }) {
    HttpReceiver receiver(line);
    EXPECT_THAT(ReportPoster(receiver.url()).post(sample_report()),
                ElementsAre(entry, "submit failed"));
    EXPECT_EQ(receiver.received().size(), 1u) << "a failed report is not sent again";
  }
}

TEST(ReportPoster, TransportFailuresGiveTheClientsText) {
  HttpReceiver slow;
  slow.delay_replies(10s);
  // The reply is held for 10 s against a 200 ms client timeout. The match on "imed out" fits the
  // client's text whether or not it is capitalised.
  auto timed_out = ReportPoster(slow.url(), 200ms).post(sample_report());
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_THAT(timed_out[0], HasSubstr("imed out"));

  // An unparsable URL gives a single non-empty text rather than an exception.
  auto bad_url = ReportPoster("no-scheme-here:://").post(sample_report());
  ASSERT_EQ(bad_url.size(), 1u);
  EXPECT_FALSE(bad_url[0].empty());
}

// Nothing but an http or https collector can ever take a report, so any
// other "MetricsUrl" is the set-up's error, with the URL in it.
TEST(ReportPoster, OnlyHttpCollectorUrlsMakeAPoster) {
  // The scheme check ignores case ("HTTPS" is accepted), and url() returns the URL as it was
  // given.
  for (const char* url : {"http://127.0.0.1:9/stats", "HTTPS://stats.example"}) {
    auto made = make_report_poster(url);
    ASSERT_TRUE(made.ok()) << url;
    EXPECT_EQ(made.value()->url(), url);
  }
  for (const char* url : {"file:///etc/passwd", "ftp://stats.example/", "stats.example:80"}) {
    auto made = make_report_poster(url);
    ASSERT_FALSE(made.ok()) << url;
    EXPECT_EQ(made.error().text(),
              "MetricsUrl: invalid collector URL \"" + std::string(url) + "\"");
  }
}

TEST(ReportDestination, PostsOnlyOnceInstalledAndLogsFailuresAsErrors) {
  logging::testing::MemoryOutputs mem;
  logging::Logger logger;
  logger.install(mem.outputs());
  HttpReceiver receiver("HTTP/1.1 404 Not Found");
  ReportDestination destination;

  // Before install, post sends nothing and logs nothing; the two error entries checked below all
  // come from the second post.
  destination.post(sample_report(), logger);
  EXPECT_TRUE(receiver.received().empty());

  destination.install(std::make_unique<ReportPoster>(receiver.url()));
  destination.post(sample_report(), logger);
  EXPECT_EQ(receiver.received().size(), 1u);
  auto errors = mem.error->lines();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0],
              HasSubstr(R"("content":"write report failed, code: 404, reason: 404 Not Found")"));
  EXPECT_THAT(errors[0], HasSubstr(R"("level":"error")"));
  EXPECT_THAT(errors[1], HasSubstr(R"("content":"submit failed")"));
}

}  // namespace
}  // namespace hosting::statistics
