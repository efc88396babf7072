/*
 * Tests the debug pages and the stores behind them. RequestJournal hands out one RouteJournal per
 * route and method. It keeps recent requests only after keep_recent, and collects a bounded trace
 * between begin_trace and end_trace. EventLog keeps the newest events per family. The requests and
 * events pages answer only loopback peers and render HTML with escaped names.
 */
#include "hosting/profiling/debug_pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/buffered_response_writer.h"

namespace hosting::profiling {
namespace {

using namespace std::chrono_literals;

// Runs a page for a GET from the given peer with an empty body, and returns the buffered response.
http::BufferedResponseWriter get(const http::Handler& page, std::string remote_addr) {
  http::Request r;
  r.method = "GET";
  r.remote_addr = std::move(remote_addr);
  r.body = std::make_shared<http::MemoryBodyReader>();
  http::BufferedResponseWriter w;
  http::run_blocking(page(w, r));
  return w;
}

// A private IPv4 peer and a non-loopback IPv6 peer both get 401 with a plain reason, while [::1]
// gets the page.
TEST(DebugPages, PagesOfRequestsAndEventsRefuseNonLocalPeers) {
  RequestJournal journal;
  EventLog events;
  for (const http::Handler& page : {requests_page(journal), events_page(events)}) {
    for (const char* peer : {"10.1.2.3:40000", "[2001:db8::1]:40000"}) {
      SCOPED_TRACE(peer);
      auto w = get(page, peer);
      EXPECT_EQ(w.status(), 401);
      EXPECT_EQ(w.body(), "not allowed\n");
    }
    EXPECT_EQ(get(page, "[::1]:40000").status(), 200);
  }
}

TEST(DebugPages, RequestPageShowsWhatTheJournalKeptEscaped) {
  RequestJournal journal;
  RouteJournal& route = journal.route("/a<b>", "POST");
  route.record(std::chrono::steady_clock::now(), 3ms, 201);  // nobody watches yet: dropped
  journal.keep_recent();
  // 2500us shows as "2.500", milliseconds with three decimals.
  for (int status : {418, 503}) route.record(std::chrono::steady_clock::now(), 2500us, status);

  auto w = get(requests_page(journal), "127.0.0.1:5000");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = w.body();
  // The route heading and its id read "METHOD path" with < and > escaped, and the raw path appears
  // nowhere.
  EXPECT_NE(html.find("<h2 id=\"POST /a&lt;b&gt;\">POST /a&lt;b&gt;</h2>"), std::string::npos)
      << html;
  EXPECT_EQ(html.find("/a<b>"), std::string::npos);
  EXPECT_NE(html.find("<td>2.500</td><td>503</td>"), std::string::npos) << html;
  // Newest first, and the request before keeping began is not there.
  EXPECT_LT(html.find("<td>503</td>"), html.find("<td>418</td>"));
  EXPECT_EQ(html.find("<td>201</td>"), std::string::npos);
}

TEST(RequestJournal, KeepsOnlyTheNewestRequestsOfARoute) {
  RequestJournal journal;
  journal.keep_recent();
  RouteJournal& route = journal.route("/r", "GET");
  const int total = RequestJournal::kRecentPerRoute + 5;
  // Statuses run from 200 to 200+total-1, so the newest comes first and the five oldest, 200 to
  // 204, are dropped, leaving 205 last. total still counts every request.
  for (int i = 0; i < total; ++i) route.record(std::chrono::steady_clock::now(), 1ms, 200 + i);
  auto summaries = journal.recent();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].total, static_cast<std::uint64_t>(total));
  ASSERT_EQ(summaries[0].recent.size(), RequestJournal::kRecentPerRoute);
  EXPECT_EQ(summaries[0].recent.front().status, 200 + total - 1);
  EXPECT_EQ(summaries[0].recent.back().status, 200 + 5);
}

TEST(RequestJournal, ATraceHoldsTheRequestsThatBeganInsideItsWindowOnly) {
  RequestJournal journal;
  RouteJournal& route = journal.route("/r", "POST");
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(journal.begin_trace());
  EXPECT_FALSE(journal.begin_trace());  // one trace at a time
  route.record(before, 1ms, 200);       // began before the window
  route.record(std::chrono::steady_clock::now(), 2ms, 500);
  RequestJournal::Trace trace = journal.end_trace();
  route.record(std::chrono::steady_clock::now(), 3ms, 200);  // after the window
  // Only the 500 request counts: the first began before begin_trace and the last was recorded
  // after end_trace.
  ASSERT_EQ(trace.entries.size(), 1u);
  EXPECT_EQ(trace.entries[0].name(), "POST /r");
  EXPECT_EQ(trace.entries[0].request.status, 500);
  EXPECT_EQ(trace.entries[0].request.elapsed, 2ms);
  // Once the trace has ended, a new one may begin.
  EXPECT_TRUE(journal.begin_trace());
  EXPECT_TRUE(journal.recent()[0].recent.empty());  // tracing alone keeps no recent requests
}

// However long its window, a trace holds at most kTraceLimit requests and
// counts the rest.
TEST(RequestJournal, ATraceStopsGrowingAtItsLimit) {
  RequestJournal journal;
  RouteJournal& route = journal.route("/r", "POST");
  ASSERT_TRUE(journal.begin_trace());
  for (std::size_t i = 0; i < RequestJournal::kTraceLimit + 3; ++i) {
    route.record(std::chrono::steady_clock::now(), 1ms, 200);
  }
  RequestJournal::Trace trace = journal.end_trace();
  EXPECT_EQ(trace.entries.size(), RequestJournal::kTraceLimit);
  // The three requests past the limit are counted, not stored.
  EXPECT_EQ(trace.dropped, 3u);
  EXPECT_EQ(trace.entries.back().name(), "POST /r");
}

TEST(EventLog, KeepsTheNewestEventsPerFamilyInFirstSeenOrder) {
  EventLog log;
  log.record("b", "first");
  // Family b is seen first, so it is listed first even though a gets more events.
  for (std::size_t i = 0; i < EventLog::kPerFamily + 1; ++i) log.record("a", std::to_string(i));
  log.record("b", "failed", true);
  auto families = log.families();
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].name, "b");
  EXPECT_EQ(families[0].events.front().text, "failed");
  EXPECT_TRUE(families[0].events.front().error);
  ASSERT_EQ(families[1].events.size(), EventLog::kPerFamily);
  EXPECT_EQ(families[1].events.front().text, std::to_string(EventLog::kPerFamily));
  // a gets events "0" to kPerFamily. The newest comes first and "0" is dropped, so "1" is last.
  EXPECT_EQ(families[1].events.back().text, "1");
}

}  // namespace
}  // namespace hosting::profiling
