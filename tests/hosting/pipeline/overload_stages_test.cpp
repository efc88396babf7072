// The concurrency limit, breaker and shedding stages around a handler of
// the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/overload/shedder.h"
#include "hosting/pipeline/breaker_stage.h"
#include "hosting/pipeline/concurrency_limit_stage.h"
#include "hosting/pipeline/shedding_stage.h"
#include "hosting/pipeline/status_recording_writer.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::content;
using testing::entry;
using testing::LogCapture;
using testing::make_request;

// A request that carries a span, so an entry shows whether it took the
// request's trace fields.
http::Request traced_request(std::string target = "/tolvaran/clue/add") {
  // Filling the ids with 0xab and 0xcd makes a carried trace show as repeated "ab" in a log entry.
  auto r = make_request("POST", std::move(target));
  context::SpanContext sc;
  sc.trace_id.fill(0xab);
  sc.span_id.fill(0xcd);
  r.context.set_span_context(sc);
  return r;
}

// What the inner part does: write `status` when it is not 0, then throw
// when `fails`.
struct Inner {
  int status = 0;
  bool fails = false;
};

// ran counts how many requests reached the handler, which tells a refused request from one that
// was served.
http::Handler inner(Inner what, int* ran = nullptr) {
  return [what, ran](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
    if (ran != nullptr) ++*ran;
    if (what.status != 0) w.write_header(what.status);
    if (what.fails) throw std::runtime_error("inner failed");
    co_return;
  };
}

// Serves `r` through `stage` to the end; a failure passing through is
// swallowed here (the server's business).
template <class Stage>
void serve(const Stage& stage, http::ResponseWriter& w, http::Request& r) {
  // run_blocking passes the handler's exception on. Only std::runtime_error is caught, which is
  // what inner() throws.
  try {
    http::run_blocking(stage(w, r));
  } catch (const std::runtime_error&) {
  }
}

// Starts request `a` (held inside until `release`), then serves `b` while
// `a` is inside, then lets `a` finish.
http::Task<void> one_inside(const ConcurrencyLimitStage& stage, http::ResponseWriter& wa,
                            http::Request& a, http::ResponseWriter& wb, http::Request& b,
                            http::Event& inside, http::Event& release) {
  http::Event done;
  // The completion callback sets done whether a ends normally or with an exception, so the final
  // wait cannot hang on a failure.
  co_await http::spawn(stage(wa, a), [&done](std::exception_ptr) { done.set(); });
  // Once inside is set, a is in the handler holding the single slot, so b is sure to meet the
  // limit.
  EXPECT_TRUE(co_await inside.wait_until(Clock::now() + 5s));
  co_await stage(wb, b);
  release.set();
  EXPECT_TRUE(co_await done.wait_until(Clock::now() + 5s));
}

TEST(ConcurrencyLimitStage, ASecondRequestWhileOneIsInsideGetsABare503AndAnEntry) {
  LogCapture log;
  http::Event inside, release;
  int ran = 0;
  // A limit of 1 means any request that overlaps one already inside is rejected.
  ConcurrencyLimitStage stage(1, log.logger(),
                              [&](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
                                ++ran;
                                inside.set();
                                co_await release.wait_until(Clock::now() + 5s);
                                w.write_header(201);
                              });
  auto a = make_request();
  auto b = traced_request("/tolvaran/clue/add?n=2");
  b.headers.add("X-Forwarded-For", "9.9.9.9");
  http::BufferedResponseWriter wa, wb;
  http::run_blocking(one_inside(stage, wa, a, wb, b, inside, release));

  EXPECT_EQ(ran, 1);
  EXPECT_EQ(wa.status(), 201);
  // b never reaches the handler (ran stays 1). It gets a bare 503, and the one error entry names
  // its target, its forwarded address and its trace.
  EXPECT_EQ(wb.status(), 503);
  EXPECT_EQ(wb.body(), "");
  ASSERT_EQ(log.all().size(), 1u);
  auto e = entry(log.error().at(0));
  EXPECT_EQ(e.at("content"),
            "(/tolvaran/clue/add?n=2 - 9.9.9.9) concurrent connections over 1, rejected with "
            "code 503");
  EXPECT_EQ(e.at("trace"), "abababababababababababababababab");

  // The token came back when the first request ended.
  http::BufferedResponseWriter wc;
  auto c = make_request();
  // release is already set from one_inside. Setting it again does not hurt, and it keeps c's
  // handler from waiting.
  release.set();
  http::run_blocking(stage(wc, c));
  EXPECT_EQ(wc.status(), 201);
}

TEST(ConcurrencyLimitStage, AFailurePassingThroughGivesTheTokenBack) {
  LogCapture log;
  int ran = 0;
  // With a limit of 1, three requests in a row all reaching the handler show that the slot is
  // freed even when the handler throws. An empty log shows none were rejected.
  ConcurrencyLimitStage stage(1, log.logger(), inner({.fails = true}, &ran));
  for (int i = 0; i < 3; ++i) {
    auto r = make_request();
    http::BufferedResponseWriter w;
    EXPECT_THROW(http::run_blocking(stage(w, r)), std::runtime_error);
  }
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(log.all().empty());
}

// A breaker whose draws are always 0, so any positive ratio refuses: six
// failures (ratio 1/7) refuse the seventh request, six successes do not.
TEST(BreakerStage, FiveHundredAndAboveAreFailuresEverythingElseSuccess) {
  struct Case {
    Inner what;
    bool failure;
  };
  // A status of 500 or more is a failure even when the handler throws afterwards. A throw with
  // nothing written counts as the default 200, so it is a success.
  const Case cases[] = {
      {{.status = 500}, true},  {{.status = 503}, true},  {{.status = 500, .fails = true}, true},
      {{.status = 499}, false}, {{.status = 404}, false}, {{}, false},
      {{.fails = true}, false},  // nothing written: 200
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what.status << (c.what.fails ? " and a failure" : ""));
    LogCapture log;
    statistics::RequestStatistics stats("tolvaran-api");
    int ran = 0;
    Inner what = c.what;
    // The lambda captures `what` by reference, so the change to 200 before the seventh request is
    // seen inside the stage.
    BreakerStage stage(
        stats, log.logger(),
        // The handler made by inner() must outlive the coroutine it starts,
        // so it stays a temporary of the co_await.
        [&](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
          co_await inner(what, &ran)(w, r);
        },
        {.clock = overload::monotonic_now, .random = [] { return 0.0; }});
    for (int i = 0; i < 6; ++i) {
      auto r = make_request();
      http::BufferedResponseWriter w;
      serve(stage, w, r);
    }
    EXPECT_EQ(ran, 6);

    what = {.status = 200};
    auto r = traced_request("/tolvaran/clue/add?n=7");
    r.headers.add("User-Agent", "agent/1");
    r.headers.add("User-Agent", "agent/2");
    http::BufferedResponseWriter w;
    serve(stage, w, r);
    // A refused seventh request never reaches the handler (ran stays 6) and records one drop. An
    // admitted one runs with the new 200.
    EXPECT_EQ(w.status(), c.failure ? 503 : 200);
    EXPECT_EQ(ran, c.failure ? 6 : 7);
    EXPECT_EQ(stats.take().drops, c.failure ? 1 : 0);
    if (!c.failure) continue;
    EXPECT_EQ(w.body(), "");
    ASSERT_EQ(log.error().size(), 1u);
    auto e = entry(log.error()[0]);
    // The entry carries only the first User-Agent and the peer address, and, unlike the
    // concurrency entry, no trace or span fields even though the request has them.
    EXPECT_EQ(e.at("content"), "[http] dropped, /tolvaran/clue/add?n=7 - 10.1.2.3:40000 - agent/1");
    EXPECT_EQ(e.count("trace"), 0u);
    EXPECT_EQ(e.count("span"), 0u);
  }
}

// A shedder that admits or refuses as told and counts the marks.
class FakeShedder final : public overload::Shedder {
 public:
  // When not refusing, admit returns a ticket bound to this shedder. The counts below show which
  // of on_success or on_failure the stage marked it with.
  std::optional<Ticket> admit() override {
    if (refuse) return std::nullopt;
    return ticket(this, {});
  }
  bool refuse = false;
  int successes = 0;
  int failures = 0;

 private:
  void on_success(std::chrono::nanoseconds) noexcept override { ++successes; }
  void on_failure() noexcept override { ++failures; }
};

TEST(SheddingStage, CountsEveryRequestAndMarksBy503) {
  struct Case {
    Inner what;
    bool refuse;
    statistics::SheddingCounts counts;
    int successes;
    int failures;
  };
  // Rows give counts as total, pass and drop, then success and failure marks. Only 503 marks a
  // failure and no pass, while 500 and a bare throw count as a pass. A refusal is a drop with no
  // marks at all.
  const Case cases[] = {
      {{}, false, {1, 1, 0}, 1, 0},
      {{.status = 500}, false, {1, 1, 0}, 1, 0},
      {{.status = 503}, false, {1, 0, 0}, 0, 1},
      {{.status = 503, .fails = true}, false, {1, 0, 0}, 0, 1},
      {{.fails = true}, false, {1, 1, 0}, 1, 0},
      {{}, true, {1, 0, 1}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what.status << (c.what.fails ? " and a failure" : "")
                                      << (c.refuse ? " refused" : ""));
    LogCapture log;
    statistics::RequestStatistics stats("tolvaran-api");
    statistics::SheddingStatistics shedding("api");
    FakeShedder shedder;
    shedder.refuse = c.refuse;
    int ran = 0;
    SheddingStage stage(shedder, stats, shedding, log.logger(), inner(c.what, &ran));
    auto r = traced_request();
    http::BufferedResponseWriter w;
    // serve swallows the inner runtime_error, so the counts are checked the same way for throwing
    // rows.
    serve(stage, w, r);

    auto counts = shedding.take();
    EXPECT_EQ(counts.total, c.counts.total);
    EXPECT_EQ(counts.pass, c.counts.pass);
    EXPECT_EQ(counts.drop, c.counts.drop);
    EXPECT_EQ(shedder.successes, c.successes);
    EXPECT_EQ(shedder.failures, c.failures);
    EXPECT_EQ(stats.take().drops, c.refuse ? 1 : 0);
    EXPECT_EQ(ran, c.refuse ? 0 : 1);
    if (!c.refuse) {
      EXPECT_TRUE(log.all().empty());
      continue;
    }
    EXPECT_EQ(w.status(), 503);
    EXPECT_EQ(w.body(), "");
    ASSERT_EQ(log.error().size(), 1u);
    auto e = entry(log.error()[0]);
    // The user agent field is empty because this request sends no User-Agent, which leaves the
    // trailing "- ".
    EXPECT_EQ(e.at("content"), "[http] dropped, /tolvaran/clue/add - 10.1.2.3:40000 - ");
    EXPECT_EQ(e.count("trace"), 0u);
  }
}

}  // namespace
}  // namespace hosting::pipeline
