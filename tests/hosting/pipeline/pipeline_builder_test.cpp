/*
 * Tests the pipeline builder. planned_stages reports, in order, which stage names a ServerSettings
 * enables, and build_pipeline and build_not_found_chain wrap a handler in those stages using a
 * PipelineEnvironment given the test's own logger and metrics. Route bundles one route's settings,
 * captured log, metrics, statistics, built pipeline and buffered writer. Each test serves a
 * request through it and checks the reply, the log lines and the counters for tracing, access
 * logging, recovery, the body limit, gunzip, the deadline and shedding.
 */
#include "hosting/pipeline/pipeline_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/metrics/request_metrics.h"
#include "hosting/overload/shedder.h"
#include "hosting/pipeline/request_dump.h"
#include "hosting/statistics/shedding_statistics.h"
#include "tests/hosting/pipeline/gzip_support.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::content;
using testing::entry;
using testing::gzip;
using testing::LogCapture;
using testing::make_request;

// An incoming traceparent whose second dash-separated field is the trace id that reply headers and
// log entries are expected to carry.
constexpr std::string_view kTraceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";

// The settings as the configuration file's defaults leave them.
settings::ServerSettings defaults() {
  settings::ServerSettings s;
  s.Name = "tolvaran-api";
  s.MaxConns = 10000;
  s.MaxBytes = 1048576;
  s.Timeout = 3000;
  s.CpuThreshold = 900;
  auto& m = s.Middlewares;
  m.Trace = m.Log = m.Prometheus = m.MaxConns = m.Breaker = m.Shedding = m.Timeout = m.Recover =
      m.Metrics = m.MaxBytes = m.Gunzip = true;
  return s;
}

settings::ServerSettings all_off() {
  auto s = defaults();
  // Value-initialising Middlewares turns every switch off while keeping the limits from
  // defaults().
  s.Middlewares = {};
  return s;
}

TEST(PipelineBuilder, StagesFollowTheirSwitchesAndSettings) {
  using Names = std::vector<std::string_view>;
  const Names all = {"Trace",   "Log",     "Prometheus", "MaxConns", "Breaker", "Shedding",
                     "Timeout", "Recover", "Metrics",    "MaxBytes", "Gunzip"};
  const Names no_shedder = {"Trace",   "Log",     "Prometheus", "MaxConns", "Breaker",
                            "Timeout", "Recover", "Metrics",    "MaxBytes", "Gunzip"};
  // The second argument says whether a shedder is present. Without one, Shedding is left out even
  // with its switch on.
  EXPECT_EQ(planned_stages(defaults(), true), all);
  EXPECT_EQ(planned_stages(defaults(), false), no_shedder);
  EXPECT_EQ(planned_stages(all_off(), true), Names{});

  auto s = defaults();
  // A zero timeout, a negative byte limit, zero connections and a zero CPU threshold together
  // remove MaxConns, Shedding, Timeout and MaxBytes, even though their switches stay on.
  s.Timeout = 0;
  s.MaxBytes = -1;
  s.MaxConns = 0;
  s.CpuThreshold = 0;
  EXPECT_EQ(planned_stages(s, true),
            (Names{"Trace", "Log", "Prometheus", "Breaker", "Recover", "Metrics", "Gunzip"}));
  s = all_off();
  s.Middlewares.Log = s.Middlewares.Gunzip = true;
  EXPECT_EQ(planned_stages(s, false), (Names{"Log", "Gunzip"}));
}

// One route's pipeline on a logger, metrics and statistics of the test's own.
struct Route {
  // The pipeline is built with a null shedder. Route therefore never gets a Shedding stage,
  // whatever its settings.
  Route(settings::ServerSettings s, http::Handler handler,
        LogCapture::Form form = LogCapture::Form::json)
      : settings(std::move(s)),
        log(form),
        pipeline(build_pipeline(
            "POST", "/tolvaran/clue/add", std::move(handler), settings, stats, nullptr,
            PipelineEnvironment::process().with_logger(log.logger()).with_metrics(metrics))) {}

  // Serves one request as the router would.
  void serve(http::Request& r) { http::run_blocking(pipeline(server, r)); }

  // The declaration order matters: settings, log, metrics and stats are constructed before
  // pipeline, which build_pipeline creates from them.
  settings::ServerSettings settings;
  LogCapture log;
  metrics::RecordingSwitch recording;
  metrics::RequestMetrics metrics{recording};
  statistics::RequestStatistics stats{"tolvaran-api"};
  http::Handler pipeline;
  http::BufferedResponseWriter server;
};

http::Handler json_null(bool* on_worker = nullptr) {
  return [on_worker](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    // A deadline on the context shows the handler runs under the Timeout stage.
    if (on_worker) *on_worker = r.context.deadline().has_value();
    auto body = co_await http::read_all(*r.body);
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.write_header(200);
    w.write("null");
  };
}

TEST(PipelineBuilder, DefaultPipelineTracesLogsAndBoundsTheHandler) {
  bool bounded = false;
  Route route(defaults(), json_null(&bounded));
  auto r = make_request("POST", "/tolvaran/clue/add", "{}");
  r.headers.add("traceparent", kTraceparent);
  route.serve(r);

  EXPECT_TRUE(bounded);
  EXPECT_EQ(route.server.status(), 200);
  EXPECT_EQ(route.server.body(), "null");
  EXPECT_EQ(route.server.headers().get("Content-Type"), "application/json; charset=utf-8");
  // The trace stage sends the incoming traceparent back as a reply header.
  EXPECT_EQ(route.server.headers().get("Traceparent"), kTraceparent);
  ASSERT_EQ(route.log.all().size(), 1u);
  auto e = entry(route.log.info().at(0));
  EXPECT_EQ(e.at("content"), "[HTTP] 200 - POST /tolvaran/clue/add - 10.1.2.3:40000 - ");
  EXPECT_EQ(e.at("trace"), "0af7651916cd43dd8448eb211c80319c");
  // One duration is recorded per request served through the statistics stage.
  EXPECT_EQ(route.stats.take().durations.size(), 1u);
}

TEST(PipelineBuilder, EverySwitchOffBindsTheHandlerItself) {
  Route route(all_off(), [](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    EXPECT_FALSE(r.context.deadline().has_value());
    w.write("x");
    throw std::runtime_error("handler failed");
    co_return;
  });
  auto r = make_request();
  r.headers.add("traceparent", kTraceparent);
  // With every switch off there is no recovery, so the handler's exception reaches the caller
  // untouched. There is also no trace header, no log entry and no duration.
  EXPECT_THROW(route.serve(r), std::runtime_error);
  EXPECT_FALSE(route.server.headers().has("Traceparent"));
  EXPECT_TRUE(route.log.all().empty());
  EXPECT_EQ(route.stats.take().durations.size(), 0u);
}

TEST(PipelineBuilder, HandlerFailureLogsTheErrorBeforeTheAccessEntry) {
  Route route(defaults(), [](http::ResponseWriter&, http::Request&) -> http::Task<void> {
    throw std::runtime_error("handler failed");
    co_return;
  });
  auto r = make_request();
  route.serve(r);
  EXPECT_EQ(route.server.status(), 500);
  EXPECT_EQ(route.server.body(), "");
  // The first stack of a process takes a while to symbolise, so a slow
  // entry may stand between the two.
  auto lines = route.log.all();
  ASSERT_GE(lines.size(), 2u);
  // Only a fixed prefix is compared because the error entry goes on with a stack. The error entry
  // comes first, any slow entries sit between, and the access entry comes last at error level.
  EXPECT_EQ(content(lines.front()).substr(0, 51),
            "(/tolvaran/clue/add - 10.1.2.3:40000) handler faile");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(entry(lines[i]).at("level"), "slow");
  EXPECT_EQ(entry(lines.back()).at("level"), "error");
  EXPECT_EQ(content(lines.back()).substr(0, 24), "[HTTP] 500 - POST /tolva");
  EXPECT_EQ(route.stats.take().durations.size(), 1u);
}

// Without the guard the failure crosses the deadline's worker and every
// outer stage: counted with the status so far (the held-back 201 never went
// out), traced, but not written to the access log.
TEST(PipelineBuilder, WithoutTheGuardAFailureIsCountedButNotLogged) {
  auto s = defaults();
  s.Middlewares.Recover = false;
  Route route(s, [](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
    w.write_header(201);
    throw std::runtime_error("handler failed");
    co_return;
  });
  // Metrics record only while the switch is on, so the code counts below stay at 0 otherwise.
  route.recording.turn_on();
  auto r = make_request();
  r.headers.add("traceparent", kTraceparent);
  EXPECT_THROW(route.serve(r), std::runtime_error);

  // The 201 was held back and never reached the writer. The metrics below count the request as
  // 200, the status before anything was sent.
  EXPECT_FALSE(route.server.status_written());
  EXPECT_EQ(route.server.headers().get("Traceparent"), kTraceparent);
  EXPECT_TRUE(route.log.all().empty());
  EXPECT_EQ(route.stats.take().durations.size(), 1u);
  EXPECT_EQ(route.metrics.codes().with({"/tolvaran/clue/add", "200", "POST"}).value(), 1u);
  EXPECT_EQ(route.metrics.codes().with({"/tolvaran/clue/add", "201", "POST"}).value(), 0u);
}

TEST(PipelineBuilder, BodyLimitRefusalPassesTheOuterStages) {
  auto s = defaults();
  s.MaxBytes = 4;
  // "null" is exactly the 4-byte limit and passes. "null!" is 5 bytes, so the limit's error entry
  // is written first and then the access entry, both showing 413.
  for (std::string body : {"null", "null!"}) {
    Route route(s, json_null());
    auto r = make_request("POST", "/tolvaran/clue/add", body);
    route.serve(r);
    auto lines = route.log.all();
    if (body.size() == 4) {
      EXPECT_EQ(route.server.status(), 200);
      EXPECT_EQ(lines.size(), 1u);
      continue;
    }
    EXPECT_EQ(route.server.status(), 413);
    EXPECT_EQ(route.server.body(), "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(content(lines[0]),
              "(/tolvaran/clue/add - 10.1.2.3:40000) request entity too large, limit is 4, but "
              "got 5, rejected with code 413");
    EXPECT_EQ(content(lines[1]), "[HTTP] 413 - POST /tolvaran/clue/add - 10.1.2.3:40000 - ");
  }
}

TEST(PipelineBuilder, GzipBodiesAreInflatedForTheHandlerAndLoggedAsSent) {
  auto s = defaults();
  // Verbose makes the access entry include a dump of the request.
  s.Verbose = true;
  std::string seen;
  Route route(
      s,
      [&](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
        auto body = co_await http::read_all(*r.body);
        seen = body.ok() ? *body : body.error().text();
        w.write("null");
      },
      LogCapture::Form::plain);
  const std::string wire = gzip(R"({"a":1})");
  auto r = make_request("POST", "/tolvaran/clue/add", wire);
  r.headers.add("Content-Encoding", "gzip");
  route.serve(r);
  EXPECT_EQ(seen, R"({"a":1})");
  std::string dump;
  // The dump is built from the compressed bytes, so the plain entry must show the body as it was
  // sent, not as the handler read it.
  append_request_dump(dump, r, wire);
  // JSON lines replace the binary bytes; the plain line shows them as sent.
  EXPECT_NE(route.log.info().at(0).find(dump), std::string::npos);
}

TEST(PipelineBuilder, BadGzipHeaderIsABareBadRequest) {
  Route route(defaults(), json_null());
  auto r = make_request("POST", "/tolvaran/clue/add", R"({"a":1})");
  r.headers.add("Content-Encoding", "gzip");
  // Only the access entry is logged for the 400. The bad header adds no error entry of its own.
  route.serve(r);
  EXPECT_EQ(route.server.status(), 400);
  EXPECT_EQ(route.server.body(), "");
  auto lines = route.log.all();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(content(lines[0]), "[HTTP] 400 - POST /tolvaran/clue/add - 10.1.2.3:40000 - ");
}

// A handler that reads part of the body, outlives the deadline and then
// reads the rest, while the access log has already written its entry.
TEST(PipelineBuilder, DeadlineReplyIsLoggedWhileTheWorkerStillReads) {
  auto s = defaults();
  // A 20 ms deadline runs out while the handler waits for cancellation.
  s.Timeout = 20;
  s.Verbose = true;
  std::string late_read;
  Route route(s, [&](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    char first[3];
    (void)co_await r.body->read(std::span<char>(first, 3));
    auto done = std::make_shared<http::Event>();
    // on_cancel fires when the deadline passes. The handler then goes on reading after the reply
    // has already been sent.
    r.context.cancellation().on_cancel([done] { done->set(); });
    co_await done->wait_until(Clock::now() + 5s);
    auto rest = co_await http::read_all(*r.body);
    late_read = rest.ok() ? *rest : rest.error().text();
    w.write("too late");
  });
  auto r = make_request("POST", "/tolvaran/clue/add", "abcdefgh");
  route.serve(r);
  EXPECT_EQ(route.server.status(), 503);
  EXPECT_EQ(route.server.body(), "Request Timeout");
  // The bytes not read before the deadline are still readable by the handler afterwards.
  EXPECT_EQ(late_read, "defgh");
  auto lines = route.log.all();
  ASSERT_EQ(lines.size(), 1u);
  std::string text = content(lines[0]);
  // With Verbose set, the entry opens with method and status in that order.
  EXPECT_EQ(text.substr(0, 19), "[HTTP] POST - 503 -");
  // Only what had been read shows, and the reply is the deadline's.
  EXPECT_TRUE(text.ends_with("\r\n\r\nabc\n<= Request Timeout")) << text;
}

// The shedding stage sits outside the deadline: a deadline reply is no
// pass, and the process-wide "api" counters see both requests.
TEST(PipelineBuilder, SheddingCountsTheDeadlinesReplyAsNoPass) {
  auto s = defaults();
  s.Timeout = 20;
  LogCapture log;
  metrics::RecordingSwitch recording;
  metrics::RequestMetrics metrics{recording};
  statistics::RequestStatistics stats{"tolvaran-api"};
  overload::PassThroughShedder shedder;
  auto pipeline = build_pipeline(
      "POST", "/tolvaran/clue/add",
      [](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
        if (r.raw_query == "wait") {
          auto done = std::make_shared<http::Event>();
          r.context.cancellation().on_cancel([done] { done->set(); });
          co_await done->wait_until(Clock::now() + 5s);
        }
        w.write("null");
      },
      s, stats, &shedder,
      PipelineEnvironment::process().with_logger(log.logger()).with_metrics(metrics));
  (void)statistics::shedding_statistics().take();
  for (std::string target : {"/tolvaran/clue/add?wait", "/tolvaran/clue/add"}) {
    auto r = make_request("POST", target);
    // The handler waits only when raw_query is "wait", so the first target hits the deadline and
    // the second replies at once.
    r.raw_query = target.ends_with("wait") ? "wait" : "";
    http::BufferedResponseWriter server;
    http::run_blocking(pipeline(server, r));
    EXPECT_EQ(server.status(), r.raw_query.empty() ? 200 : 503);
  }
  auto counts = statistics::shedding_statistics().take();
  EXPECT_EQ(counts.total, 2);
  // The 503 from the deadline counts toward the total but not as a pass. The drop count stays at 0
  // because the shedder admitted both requests.
  EXPECT_EQ(counts.pass, 1);
  EXPECT_EQ(counts.drop, 0);
}

// A fixed 404 reply with a plain-text body and a nosniff header, used as the innermost handler of
// the not-found chain.
http::Task<void> standard_not_found(http::ResponseWriter& w, http::Request&) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_header(404);
  w.write("404 page not found\n");
  co_return;
}

TEST(NotFoundHandler, TracesAndLogsWhateverTheSwitchesSay) {
  struct Case {
    bool verbose;
    std::vector<std::string> ignore;
    bool traced;
  };
  // An ignore path equal to the raw path "/no/such//path" turns tracing off. The form with a
  // single slash does not match, so that row is still traced.
  const Case cases[] = {
      {false, {}, true},
      {true, {}, true},
      {false, {"/no/such//path"}, false},
      {false, {"/no/such/path"}, true},
  };
  for (const auto& c : cases) {
    // Every switch is off, yet the not-found chain still traces, following the ignore list, and
    // still writes an access entry.
    auto s = all_off();
    s.Verbose = c.verbose;
    s.TraceIgnorePaths = hosting::TextList(c.ignore);
    LogCapture log;
    auto handler = build_not_found_chain(standard_not_found, s,
                                         PipelineEnvironment::process().with_logger(log.logger()));
    auto r = make_request("GET", "/no/such//path");
    r.headers.add("traceparent", kTraceparent);
    http::BufferedResponseWriter server;
    http::run_blocking(handler(server, r));

    EXPECT_EQ(server.status(), 404);
    EXPECT_EQ(server.body(), "404 page not found\n");
    EXPECT_EQ(server.headers().get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(server.headers().has("Traceparent"), c.traced);
    ASSERT_EQ(log.info().size(), 1u) << ::testing::PrintToString(log.all());
    std::string text = content(log.info()[0]);
    // Verbose entries start with method then status and add the reply body after "<= ". Plain
    // entries start with status then method and path.
    std::string head = c.verbose ? "[HTTP] GET - 404 - " : "[HTTP] 404 - GET /no/such//path - ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(c.verbose, text.find("<= 404 page not found\n") != std::string::npos);
  }
}

}  // namespace
}  // namespace hosting::pipeline
