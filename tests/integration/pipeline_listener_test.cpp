// The default pipeline behind the real listener: what a client sees of the
// request deadline on a live connection.
#include <gtest/gtest.h>

#include <thread>

#include "hosting/http/async.h"
#include "hosting/http/listener.h"
#include "hosting/pipeline/pipeline_builder.h"
#include "tests/hosting/http/raw_client.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hosting::testing::RawClient;
using testing::content;
using testing::LogCapture;

// Enables every middleware; Timeout is the request deadline in milliseconds, and MaxBytes is 1
// MiB.
settings::ServerSettings settings_with_timeout(std::int64_t timeout_ms) {
  settings::ServerSettings s;
  s.Name = "tolvaran-api";
  s.MaxBytes = 1048576;
  s.Timeout = timeout_ms;
  auto& m = s.Middlewares;
  m.Trace = m.Log = m.Timeout = m.Recover = m.MaxBytes = m.Gunzip = true;
  return s;
}

// Reads the whole body, or waits for the request to be cancelled when the
// target says so, then answers with JSON null.
http::Task<void> app(http::ResponseWriter& w, http::Request& r) {
  // Reads the body first, so for /slow the request deadline can fire while the body is still
  // arriving.
  auto body = co_await http::read_all(*r.body);
  if (r.path == "/hang") {
    auto gone = std::make_shared<http::Event>();
    // The callback holds its own reference to the event, so setting it stays valid whichever side
    // finishes first.
    r.context.cancellation().on_cancel([gone] { gone->set(); });
    // Waits for cancellation at most 5 s, longer than the shortest deadlines used here.
    co_await gone->wait_until(Clock::now() + 5s);
  }
  w.header().set("Content-Type", "application/json; charset=utf-8");
  // Writes "null" when reading the body succeeded and nothing otherwise.
  w.write(body ? "null" : "");
}

class Serving {
 public:
  explicit Serving(std::int64_t timeout_ms) : settings_(settings_with_timeout(timeout_ms)) {
    handler_ = build_pipeline("POST", "/", app, settings_, stats_, nullptr,
                              PipelineEnvironment::process().with_logger(log_.logger()));
    http::ListenerOptions options;
    options.address = "127.0.0.1:0";
    options.threads = 1;
    auto listener = http::Listener::listen(std::move(options));
    if (!listener) throw std::runtime_error(listener.error().text());
    listener_ = std::move(listener).value();
    // serve runs until close; its result is discarded.
    thread_ = std::thread([this] { (void)listener_->serve(handler_); });
  }
  ~Serving() {
    // Closing first makes serve return, so join cannot block forever.
    listener_->close();
    thread_.join();
  }

  RawClient client() { return RawClient(listener_->port()); }

  // The access entries so far, waiting up to a bound for the first.
  std::vector<std::string> entries() {
    // Entries are written on the serving thread, so this spins with yields for up to 5 s until the
    // first one appears.
    auto deadline = Clock::now() + 5s;
    while (log_.all().empty() && Clock::now() < deadline) std::this_thread::yield();
    return log_.all();
  }

 private:
  settings::ServerSettings settings_;
  LogCapture log_;
  statistics::RequestStatistics stats_{"tolvaran-api"};
  http::Handler handler_;
  std::unique_ptr<http::Listener> listener_;
  std::thread thread_;
};

TEST(PipelineOnAConnection, DeadlineWhileTheBodyIsStillComingClosesAfterTheReply) {
  Serving serving(50);
  auto c = serving.client();
  // The request announces 100 bytes but sends 10, so the body read cannot finish before the 50 ms
  // deadline.
  c.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  auto reply = c.read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, "Request Timeout");
  // The timeout reply carries none of the handler's headers.
  EXPECT_FALSE(reply->header("Content-Type"));
  EXPECT_TRUE(c.wait_closed());
  auto lines = serving.entries();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(content(lines[0]).substr(0, 21), "[HTTP] 503 - POST /sl");
}

TEST(PipelineOnAConnection, ClientLeavingBeforeTheDeadlineIsLoggedAsFourNinetyNine) {
  Serving serving(10000);
  auto c = serving.client();
  c.send("POST /hang HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  // Closing while /hang waits, well inside the 10 s deadline, is logged as 499 rather than as a
  // timeout.
  c.close();
  auto lines = serving.entries();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(content(lines[0]).substr(0, 21), "[HTTP] 499 - POST /ha");
}

TEST(PipelineOnAConnection, ReplyInTimeKeepsTheHandlersHeaders) {
  Serving serving(3000);
  auto c = serving.client();
  c.send("POST /fast HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  auto reply = c.read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "null");
  EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8");
}

}  // namespace
}  // namespace hosting::pipeline
