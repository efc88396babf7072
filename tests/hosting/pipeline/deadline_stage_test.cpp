/*
 * Tests DeadlineWriter and DeadlineStage. The writer buffers the inner handler's headers, status
 * and body until copy_out, or until time_out replaces them with a timeout reply and makes later
 * writes fail. The stage gives the inner handler a copy of the request context with a deadline,
 * runs it behind such a writer, and answers 503 when the deadline passes or 499 when the client's
 * cancellation arrives first. serve and client_leaves put a StatusRecordingWriter outside the
 * stage, as the outer stages do, so the status those stages would see is checked too.
 */
#include "hosting/pipeline/deadline_stage.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/pipeline/deadline_writer.h"
#include "hosting/pipeline/status_recording_writer.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::make_request;

// Waits until `ctx` is cancelled, bounded so a fault cannot hang the test.
http::Task<bool> cancelled_within(const context::Context& ctx, std::chrono::seconds bound) {
  // Shared so that the cancel callback keeps the event alive if cancellation fires after this
  // coroutine has given up waiting.
  auto done = std::make_shared<http::Event>();
  ctx.cancellation().on_cancel([done] { done->set(); });
  // Yields true only if the cancellation came before `bound` ran out.
  co_return co_await done->wait_until(Clock::now() + bound);
}

// Runs the stage the way the outer stages do: behind a status recorder.
struct Served {
  http::BufferedResponseWriter server;
  int recorded = 0;
};

void serve(std::chrono::milliseconds timeout, http::Handler inner, http::Request& r, Served& out) {
  DeadlineStage stage(timeout, std::move(inner));
  StatusRecordingWriter status(out.server);
  http::run_blocking(stage(status, r));
  // The status the recorder saw, which the outer stages would log and count.
  out.recorded = status.status();
}

TEST(DeadlineWriter, FirstStatusWinsAndABodyImpliesTwoHundred) {
  http::BufferedResponseWriter server;
  DeadlineWriter w(server);
  // Nothing reaches `server` until copy_out. A body written before any status fixes the status at
  // 200, so the later 500 is ignored.
  w.write("x");
  w.write_header(500);
  w.copy_out();
  EXPECT_EQ(server.status(), 200);
  EXPECT_EQ(server.body(), "x");
}

TEST(DeadlineWriter, InvalidCodeFailsOnlyWhileNoStatusIsSet) {
  http::BufferedResponseWriter server;
  DeadlineWriter w(server);
  // 99, 600 and -1 each throw with the code in the message. Once 201 is set, an out-of-range 1000
  // is ignored without throwing.
  for (int code : {99, 600, -1}) {
    try {
      w.write_header(code);
      ADD_FAILURE() << code;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "invalid WriteHeader code " + std::to_string(code));
    }
  }
  w.write_header(201);
  EXPECT_NO_THROW(w.write_header(1000));
  w.copy_out();
  EXPECT_EQ(server.status(), 201);
}

TEST(DeadlineWriter, AfterTheDeadlineReplyWritesFailAndStatusesAreIgnored) {
  http::BufferedResponseWriter server;
  DeadlineWriter w(server);
  w.header().set("Content-Type", "application/json");
  w.write("early");
  // time_out discards what was buffered, headers included, and writes 503 with "Request Timeout".
  // After it, statuses are dropped and writes return late_write with 0 bytes written.
  w.time_out(503);
  w.write_header(201);
  auto late = w.write("late");
  EXPECT_EQ(late.written, 0u);
  EXPECT_EQ(late.error, http::WriteErrc::late_write);
  EXPECT_NE(late.error, http::WriteErrc::body_not_allowed);
  EXPECT_EQ(server.status(), 503);
  EXPECT_EQ(server.body(), "Request Timeout");
  EXPECT_FALSE(server.headers().has("Content-Type"));
}

TEST(DeadlineStage, CompletionCopiesHeadersStatusAndBodyOut) {
  auto r = make_request();
  Served out;
  out.server.header().set("Traceparent", "00-trace");  // set by an outer stage
  out.server.header().set("Content-Type", "text/html");
  bool had_deadline = false;
  serve(
      3s,
      [&](http::ResponseWriter& w, http::Request& inner) -> http::Task<void> {
        // The deadline is set on the inner request's context only.
        had_deadline = inner.context.deadline().has_value();
        w.header().set("Content-Type", "text/plain; charset=utf-8");
        w.header().add("X-Extra", "1");
        w.write_header(400);
        w.write_header(500);  // the first status counts
        w.write("bad\n");
        co_return;
      },
      r, out);
  EXPECT_TRUE(had_deadline);
  EXPECT_FALSE(r.context.deadline().has_value());  // the request's own context is untouched
  EXPECT_EQ(out.server.status(), 400);
  EXPECT_EQ(out.recorded, 400);
  EXPECT_EQ(out.server.body(), "bad\n");
  // The inner Content-Type replaces the outer one, leaving a single value. A header set only by an
  // outer stage, such as Traceparent, is kept.
  EXPECT_EQ(out.server.headers().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(out.server.headers().values("Content-Type").size(), 1u);
  EXPECT_EQ(out.server.headers().get("X-Extra"), "1");
  EXPECT_EQ(out.server.headers().get("Traceparent"), "00-trace");
}

TEST(DeadlineStage, EmptyTwoHundredIsWrittenAsTwoHundred) {
  auto r = make_request();
  Served out;
  // A handler that writes nothing still gets an explicit 200 written on the serving side.
  serve(
      3s, [](http::ResponseWriter&, http::Request&) -> http::Task<void> { co_return; }, r, out);
  EXPECT_TRUE(out.server.status_written());
  EXPECT_EQ(out.server.status(), 200);
  EXPECT_EQ(out.recorded, 200);
  EXPECT_EQ(out.server.body(), "");
}

// Timeouts the clock cannot add to now: beyond its range in nanoseconds, or
// within it but past its end once added. They mean no practical deadline,
// never one that has already passed.
TEST(DeadlineStage, TimeoutBeyondTheClocksRangeNeverCutsTheRequestShort) {
  // A signed 64-bit count of nanoseconds holds about 9'223'372'036'854 ms. The first two values
  // exceed it. The third fits, but adding it to the current time passes the clock's end.
  const std::chrono::milliseconds timeouts[] = {
      std::chrono::milliseconds::max(),
      std::chrono::milliseconds(9'300'000'000'000),
      std::chrono::milliseconds(9'223'372'036'000),
  };
  for (auto timeout : timeouts) {
    auto r = make_request();
    Served out;
    bool deadline_ahead = false;
    serve(
        timeout,
        [&](http::ResponseWriter& w, http::Request& inner) -> http::Task<void> {
          // The deadline must land more than a year ahead, which means it saturated instead of
          // wrapping into the past.
          deadline_ahead = *inner.context.deadline() > Clock::now() + 24h * 365;
          http::Event never;
          // The handler waits 20ms before writing, so a deadline that had wrongly already passed
          // would time the request out first.
          co_await never.wait_until(Clock::now() + 20ms);  // the serving side waits meanwhile
          w.write("null");
        },
        r, out);
    EXPECT_TRUE(deadline_ahead) << timeout.count();
    EXPECT_EQ(out.server.status(), 200) << timeout.count();
    EXPECT_EQ(out.server.body(), "null") << timeout.count();
  }
}

TEST(DeadlineStage, DeadlineGivesServiceUnavailableAndLateWritesFail) {
  auto r = make_request();
  Served out;
  bool saw_cancel = false;
  http::WriteResult late;
  serve(
      20ms,
      [&](http::ResponseWriter& w, http::Request& inner) -> http::Task<void> {
        w.header().set("Content-Type", "application/json");
        // The inner context is cancelled when the 20ms deadline passes. Afterwards the deadline
        // lies in the past, and the status and body writes only get late_write.
        saw_cancel = co_await cancelled_within(inner.context, 5s);
        EXPECT_LE(*inner.context.deadline(), Clock::now());
        w.write_header(200);
        late = w.write("null");
      },
      r, out);
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(out.server.status(), 503);
  EXPECT_EQ(out.recorded, 503);
  EXPECT_EQ(out.server.body(), "Request Timeout");
  EXPECT_FALSE(out.server.headers().has("Content-Type"));
  EXPECT_EQ(late.error, http::WriteErrc::late_write);
  EXPECT_EQ(late.written, 0u);
  // The deadline cancels only the inner context. The request's own context stays uncancelled.
  EXPECT_FALSE(r.context.cancelled());
}

// The client leaves while the inner part runs; the inner part is held until
// the stage has answered, so only the client-gone outcome can be taken.
http::Task<void> client_leaves(const DeadlineStage& stage, http::ResponseWriter& w,
                               http::Request& r, http::Event& started, http::Event& release) {
  // Cancelling this copy cancels the request context too, which reaches the inner context.
  context::Context own = r.context;  // shares the request's cancellation
  http::Event served;
  std::function<void(std::exception_ptr)> on_served = [&served](std::exception_ptr) {
    served.set();
  };
  // Starts the stage without waiting for it. on_served sets `served` once the stage has answered,
  // whether or not it failed.
  co_await http::spawn(stage(w, r), std::move(on_served));
  EXPECT_TRUE(co_await started.wait_until(Clock::now() + 5s));
  own.cancellation().cancel();  // what the connection does when the peer leaves
  EXPECT_TRUE(co_await served.wait_until(Clock::now() + 5s));
  // The inner handler is released only after the stage has answered, so its late write cannot
  // reach the reply.
  release.set();
}

TEST(DeadlineStage, ClientGoneGivesFourNinetyNine) {
  auto r = make_request();
  http::Event started, release;
  bool inner_told = false;
  http::WriteResult late;
  // The 10s timeout cannot pass within the test, so the client leaving is the only way the stage
  // can answer early.
  DeadlineStage stage(10s, [&](http::ResponseWriter& w, http::Request& inner) -> http::Task<void> {
    started.set();
    inner_told = co_await cancelled_within(inner.context, 5s);
    co_await release.wait_until(Clock::now() + 5s);
    late = w.write("null");
  });
  http::BufferedResponseWriter server;
  StatusRecordingWriter status(server);
  http::run_blocking(client_leaves(stage, status, r, started, release));
  EXPECT_TRUE(inner_told);
  EXPECT_EQ(server.status(), 499);
  EXPECT_EQ(status.status(), 499);
  EXPECT_EQ(server.body(), "Request Timeout");
  EXPECT_EQ(late.error, http::WriteErrc::late_write);
}

TEST(DeadlineStage, AFailureIsRaisedAgainOnTheServingSide) {
  auto r = make_request();
  Served out;
  EXPECT_THROW(serve(
                   3s,
                   [](http::ResponseWriter& w, http::Request&) -> http::Task<void> {
                     // The partial write stays in the stage's buffer. When the failure is thrown
                     // again, nothing has reached the server: no status and no body.
                     w.write("partial");
                     throw std::runtime_error("boom");
                     co_return;
                   },
                   r, out),
               std::runtime_error);
  EXPECT_FALSE(out.server.status_written());
  EXPECT_EQ(out.server.body(), "");
}

TEST(DeadlineStage, WebsocketUpgradeBypassesOnlyWhenSpelledExactly) {
  struct Case {
    const char* upgrade;
    bool bypass;
  };
  // Only the exact lowercase "websocket" bypasses the deadline. The inner handler then gets the
  // outer writer itself and no deadline, while other spellings are wrapped like any request.
  for (auto c : {Case{"websocket", true}, Case{"WebSocket", false}, Case{"websockets", false}}) {
    auto r = make_request("GET", "/ws");
    r.headers.add("Upgrade", c.upgrade);
    http::BufferedResponseWriter server;
    StatusRecordingWriter status(server);
    http::ResponseWriter* seen = nullptr;
    bool deadline = false;
    DeadlineStage stage(3s, [&](http::ResponseWriter& w, http::Request& inner) -> http::Task<void> {
      seen = &w;
      deadline = inner.context.deadline().has_value();
      co_return;
    });
    http::run_blocking(stage(status, r));
    EXPECT_EQ(seen == &status, c.bypass) << c.upgrade;
    EXPECT_EQ(deadline, !c.bypass) << c.upgrade;
  }
}

}  // namespace
}  // namespace hosting::pipeline
