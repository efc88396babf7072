// The small stages around the handler: failure guard, statistics feed,
// body-size limit and request metrics.
#include <gtest/gtest.h>

#include <stdexcept>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/metrics/registry.h"
#include "hosting/metrics/text_format.h"
#include "hosting/pipeline/body_size_stage.h"
#include "hosting/pipeline/recover_stage.h"
#include "hosting/pipeline/request_metrics_stage.h"
#include "hosting/pipeline/statistics_stage.h"
#include "hosting/pipeline/status_recording_writer.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using testing::content;
using testing::LogCapture;
using testing::make_request;

// With `standard` false it throws an int, so the non-standard failure path is also covered. The
// co_return makes the lambda a coroutine.
http::Handler throwing(bool standard = true) {
  return [standard](http::ResponseWriter&, http::Request&) -> http::Task<void> {
    if (standard) throw std::runtime_error("nil map write");
    throw 42;
    co_return;
  };
}

http::Handler answering(int status) {
  return [status](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
    w.write_header(status);
    co_return;
  };
}

// For both kinds of failure, the guard answers 500 with an empty body and logs one error entry.
// The entry starts with "(target - forwarded-for)", followed by the message or "unknown failure",
// then a stack after the newline.
TEST(RecoverStage, FailureBecomesAnEntryWithStackAndAnEmptyFiveHundred) {
  for (bool standard : {true, false}) {
    LogCapture log;
    RecoverStage stage(log.logger(), throwing(standard));
    auto r = make_request("POST", "/tolvaran/clue/add?a=1");
    r.headers.add("X-Forwarded-For", "9.9.9.9");
    http::BufferedResponseWriter server;
    StatusRecordingWriter status(server);
    http::run_blocking(stage(status, r));

    EXPECT_EQ(server.status(), 500);
    EXPECT_EQ(status.status(), 500);
    EXPECT_EQ(server.body(), "");
    ASSERT_EQ(log.error().size(), 1u);
    std::string text = content(log.error()[0]);
    std::string head = standard ? "(/tolvaran/clue/add?a=1 - 9.9.9.9) nil map write\n"
                                : "(/tolvaran/clue/add?a=1 - 9.9.9.9) unknown failure";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The stack's content is not compared. More than 10 characters after the head count as a stack
    // being present.
    EXPECT_GT(text.size(), head.size() + 10) << "no stack";
  }
}

// Code the stack must name: it throws, the handler only calls it.
[[gnu::noinline]] void fail_in_named_function(bool standard) {
  // The empty asm with a memory clobber, together with noinline, keeps this function as its own
  // frame so the stack can name it.
  asm volatile("" ::: "memory");
  if (standard) throw std::out_of_range("index 7 out of range");
  throw 7;
}

TEST(RecoverStage, TheStackIsTheThrowersNotTheGuards) {
  for (bool standard : {true, false}) {
    LogCapture log;
    RecoverStage stage(log.logger(),
                       [standard](http::ResponseWriter&, http::Request&) -> http::Task<void> {
                         fail_in_named_function(standard);
                         co_return;
                       });
    auto r = make_request();
    http::BufferedResponseWriter server;
    http::run_blocking(stage(server, r));
    EXPECT_EQ(server.status(), 500);
    ASSERT_EQ(log.error().size(), 1u);
    const std::string text = content(log.error()[0]);
    // The stack starts after the first newline, and its first frame, " 0# ", must be the function
    // that threw.
    const auto stack = text.find('\n') + 1;
    // (The optimiser may move the throw into a "[clone .cold]" part.)
    EXPECT_EQ(
        text.find(" 0# hosting::pipeline::(anonymous namespace)::fail_in_named_function(bool)",
                  stack),
        stack)
        << text;
  }
}

// A failure whose throw was not recorded (made without a throw expression)
// still gets the guard's stack.
TEST(RecoverStage, AFailureNotThrownGetsTheGuardsStack) {
  LogCapture log;
  RecoverStage stage(log.logger(), [](http::ResponseWriter&, http::Request&) -> http::Task<void> {
    // make_exception_ptr and rethrow_exception create a failure without a throw expression in the
    // handler. The logged stack is then the guard's own, which names RecoverStage.
    std::rethrow_exception(std::make_exception_ptr(std::runtime_error("made, not thrown")));
    co_return;
  });
  auto r = make_request();
  http::BufferedResponseWriter server;
  http::run_blocking(stage(server, r));
  EXPECT_EQ(server.status(), 500);
  ASSERT_EQ(log.error().size(), 1u);
  const std::string text = content(log.error()[0]);
  EXPECT_NE(text.find("made, not thrown\n 0# "), std::string::npos) << text;
  EXPECT_NE(text.find("RecoverStage"), std::string::npos) << text;
}

TEST(RecoverStage, NothingHappensWithoutAFailure) {
  LogCapture log;
  RecoverStage stage(log.logger(), answering(201));
  auto r = make_request();
  http::BufferedResponseWriter server;
  http::run_blocking(stage(server, r));
  EXPECT_EQ(server.status(), 201);
  EXPECT_TRUE(log.all().empty());
}

TEST(StatMetricsStage, RecordsEveryRequestAlsoAFailingOne) {
  statistics::RequestStatistics stats("tolvaran-api");
  // Both stages feed the same statistics. The failing one lets its failure pass, and both requests
  // still appear in the minute's durations with no drops.
  StatMetricsStage ok(stats, answering(400));
  StatMetricsStage failing(stats, throwing());
  auto r = make_request();
  http::BufferedResponseWriter server;
  http::run_blocking(ok(server, r));
  EXPECT_THROW(http::run_blocking(failing(server, r)), std::runtime_error);
  auto minute = stats.take();
  EXPECT_EQ(minute.durations.size(), 2u);
  EXPECT_EQ(minute.drops, 0);
}

TEST(BodySizeStage, DeclaredLengthAboveTheLimitGetsRequestEntityTooLarge) {
  struct Case {
    std::optional<std::uint64_t> length;
    bool refused;
  };
  // Limit 10: a declared length of 0 or 10 passes, 11 is refused, and an undeclared length passes
  // because there is nothing to compare.
  const Case cases[] = {{0, false}, {10, false}, {11, true}, {std::nullopt, false}};
  for (const auto& c : cases) {
    LogCapture log;
    bool called = false;
    BodySizeStage stage(10, log.logger(),
                        [&](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
                          called = true;
                          w.write("null");
                          co_return;
                        });
    auto r = make_request();
    r.content_length = c.length;
    http::BufferedResponseWriter server;
    http::run_blocking(stage(server, r));
    EXPECT_EQ(called, !c.refused);
    // A refused request never reaches the handler. It gets 413 with an empty body and an error
    // entry giving the limit and the declared length.
    EXPECT_EQ(server.status(), c.refused ? 413 : 200);
    if (c.refused) {
      EXPECT_EQ(server.body(), "");
      ASSERT_EQ(log.error().size(), 1u);
      EXPECT_EQ(content(log.error()[0]),
                "(/tolvaran/clue/add - 10.1.2.3:40000) request entity too large, limit is 10, but "
                "got 11, rejected with code 413");
    } else {
      EXPECT_TRUE(log.all().empty());
    }
  }
}

struct Metrics {
  metrics::RecordingSwitch on;
  // The request metrics read the `on` switch, which starts off.
  metrics::RequestMetrics vectors{on};
  metrics::Registry registry;

  Metrics() {
    EXPECT_FALSE(registry.add(vectors.durations_collector()));
    EXPECT_FALSE(registry.add(vectors.codes_collector()));
  }
  // Renders everything registered in the text format. value() expects gather to succeed.
  std::string text() const { return metrics::write_text(registry.gather().value()); }
};

TEST(RequestMetricsStage, CountsTheFinalStatusAlsoWhenAFailurePasses) {
  Metrics m;
  RequestMetricsStage refused(m.vectors, profiling::request_journal(), "/tolvaran/clue/add", "POST",
                              answering(503));
  RequestMetricsStage failing(m.vectors, profiling::request_journal(), "/tolvaran/clue/add", "POST",
                              throwing());
  auto r = make_request();
  http::BufferedResponseWriter server;

  // While the switch is off, the request leaves nothing in the output.
  http::run_blocking(refused(server, r));
  EXPECT_EQ(m.text(), "");  // the recording switch is off

  m.on.turn_on();
  http::run_blocking(refused(server, r));
  // The failure passes on to the caller but is still counted. Across the two recorded requests,
  // the duration count is 2, since the request made while the switch was off is not included.
  EXPECT_THROW(http::run_blocking(failing(server, r)), std::runtime_error);
  std::string text = m.text();
  EXPECT_NE(
      text.find(
          R"(http_server_requests_code_total{path="/tolvaran/clue/add",code="503",method="POST"} 1)"),
      std::string::npos)
      << text;
  // The failure passed with nothing written: the status so far is 200.
  EXPECT_NE(
      text.find(
          R"(http_server_requests_code_total{path="/tolvaran/clue/add",code="200",method="POST"} 1)"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          R"(http_server_requests_duration_ms_count{path="/tolvaran/clue/add",method="POST"} 2)"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace hosting::pipeline
