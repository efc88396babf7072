/*
 * Exercises the HTTP listener end to end over loopback. Serving binds a Listener with the given
 * options, installs a generated certificate for the TLS wire, and runs serve() on its own thread
 * with App::serve as the handler; tests must construct it, call start(), then open clients.
 * RawClient writes raw request bytes and parses the replies. App counts handled, started and
 * cancelled requests in atomics that the test thread polls through eventually. The error log is
 * gathered under a mutex. ServingOver repeats the cases that depend on how input is read over both
 * wires.
 */
#include "hosting/http/listener.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "hosting/http/async.h"
#include "tests/hosting/http/raw_client.h"
#include "tests/support/tls_certificate.h"

namespace hosting::http {
namespace {

using testing::RawClient;
using testing::RawResponse;
using testing::Wire;
using namespace std::chrono_literals;

// Polls `done` until it holds or the bound passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = 5000ms) {
  // The deadline is fixed once; false comes back only when done still fails after it has passed,
  // and yield keeps the checks close together.
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The application the listener tests serve; one route per behaviour.
struct App {
  // Written by worker threads inside handlers and read by the test thread, hence atomic.
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> handled{0};
  // Set by the test; /hold polls it to decide when to answer.
  std::atomic<bool> released{false};

  // handled rises before any routing, so it counts every request that reaches the app, even
  // /throw; bad-input tests expect 0, showing those requests were answered by the server itself.
  Task<void> serve(ResponseWriter& w, Request& r) {
    ++handled;
    // A prefix test: "/info", "/info/b/c" and "/info?x" all take this branch.
    if (r.path.rfind("/info", 0) == 0) {
      // The body is read before anything else, and this first read is what sends 100 Continue in
      // the Expect test; its outcome is checked only after the fields are formatted.
      auto body = co_await read_all(*r.body);
      // length reads "none" when no Content-Length is known, as with chunked bodies, and "0" when
      // the request carries no body.
      std::string out =
          fmt::format("method={}\ntarget={}\npath={}\nquery={}\nversion={}\nlength={}\ntls={}\n",
                      r.method, r.target, r.path, r.raw_query, r.version,
                      r.content_length ? std::to_string(*r.content_length) : "none", r.tls);
      // Headers come out in arrival order under canonical names, so two x-custom lines show as two
      // X-Custom lines.
      for (const auto& [name, value] : r.headers.entries()) out += name + ": " + value + "\n";
      if (!body) {
        w.write_header(400);
        w.write(body.error().text());
        co_return;
      }
      w.write(out + "body=" + *body);
    } else if (r.path == "/peer") {
      // Set by the listener as "address:port", as the /peer check expects.
      w.write(r.remote_addr);
    } else if (r.path == "/ignore") {
      // Never reads the body, so whatever the client sent must be drained or the connection
      // closed.
      w.write("ignored");
    } else if (r.path == "/throw") {
      // A throw inside the coroutine: the failure test expects no reply, a closed connection and
      // one logged line.
      throw std::runtime_error("boom");
    } else if (r.path == "/wait") {
      // Waits for the client to go away, or 300 ms.
      ++started;
      auto gone = std::make_shared<Event>();
      // The callback runs once the client is gone; it owns the shared event, so a late call still
      // finds a live event.
      r.context.cancellation().on_cancel([gone] { gone->set(); });
      // true when cancelled, false at the deadline; "?long" gives 10 s, so only cancellation ends
      // it within a test's patience.
      bool was_cancelled = co_await gone->wait_until(std::chrono::steady_clock::now() +
                                                     (r.raw_query == "long" ? 10s : 300ms));
      if (was_cancelled) ++cancelled;
      w.write(was_cancelled ? "cancelled" : "waited");
    } else if (r.path == "/hold") {
      // Holds its reply until the test releases it (10 s at most).
      ++started;
      // The 10 s cap keeps a test that never releases from holding a worker forever.
      auto until = std::chrono::steady_clock::now() + 10s;
      while (!released && std::chrono::steady_clock::now() < until) {
        // A fresh event nobody sets, so each wait is a 1 ms pause that leaves the worker thread
        // free.
        Event tick;
        co_await tick.wait_until(std::chrono::steady_clock::now() + 1ms);
      }
      w.write(released ? "released" : "never released");
    } else if (r.path == "/no-content") {
      // A 204 carries no body; the test expects the written text dropped and no Content-Length.
      w.write_header(204);
      w.write("dropped");
    } else {
      // Unknown paths get a 404 with no body.
      w.write_header(404);
    }
  }
};

class Serving {
 public:
  // Defaults: loopback with a port chosen by the system, and two worker threads.
  explicit Serving(ListenerOptions options = {}, Wire wire = Wire::plain) : wire_(wire) {
    options.address = options.address.empty() ? "127.0.0.1:0" : options.address;
    if (options.threads == 0) options.threads = 2;
    // Called from worker threads while the test reads errors(), hence the lock.
    options.error_log = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      errors_.emplace_back(text);
    };
    // Binding happens here, so port() works before start(); a failure to listen becomes an
    // exception.
    auto listener = Listener::listen(std::move(options));
    if (!listener) throw std::runtime_error(listener.error().text());
    listener_ = std::move(listener).value();
    if (wire_ == Wire::tls) {
      certificate_.emplace();
      // use_tls gives back an error only on failure, which is thrown.
      if (auto failed = listener_->use_tls(certificate_->cert, certificate_->key)) {
        throw std::runtime_error(failed->text());
      }
    }
  }
  // close() ends serve(), letting the join return; the check covers a Serving never started.
  ~Serving() {
    listener_->close();
    if (thread_.joinable()) thread_.join();
  }
  Listener& listener() { return *listener_; }
  void start() {
    thread_ = std::thread([this] {
      // The lambda holds its own reference to App, copied once on the serving thread.
      auto app = app_;
      listener_->serve([app](ResponseWriter& w, Request& r) { return app->serve(w, r); });
    });
  }
  // Each client speaks the same wire as the server.
  RawClient client() { return RawClient(listener_->port(), wire_); }
  App& app() { return *app_; }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  Wire wire_;
  std::optional<testing::CertificateFiles> certificate_;
  std::shared_ptr<App> app_ = std::make_shared<App>();
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

// Reads a reply that announces the close and checks that the close follows.
std::optional<RawResponse> read_last(RawClient& c) {
  // A request may end with no reply at all; the close is checked either way.
  auto r = c.read_response();
  if (r) {
    EXPECT_EQ(r->header("Connection"), "close");
  }
  EXPECT_TRUE(c.wait_closed());
  return r;
}

// extra holds whole header lines, each ending in CRLF; the format adds the blank line, e.g.
// get("/x", "A: 1\r\n") gives "GET /x HTTP/1.1\r\nHost: t\r\nA: 1\r\n\r\n".
std::string get(std::string_view target, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: t\r\n{}\r\n", target, extra);
}

// Splits the /info body into fields by line. Key and value split at the first '=' or ':', so
// "query=x=1&y=%20" yields query -> "x=1&y=%20". Header lines yield a value with a leading space,
// e.g. "Host: t" gives " t". A later line with the same key overwrites the earlier one, and a line
// holding neither sign is dropped.
std::map<std::string, std::string> lines_of(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    std::size_t eq = line.find_first_of("=:");
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

// The TLS input and the plain one wait, read in the background and see the
// peer's end each in its own way, so the serving cases run over both.
class ServingOver : public ::testing::TestWithParam<Wire> {};

// Names the instances with a Plain or Tls suffix.
INSTANTIATE_TEST_SUITE_P(BothWires, ServingOver, ::testing::Values(Wire::plain, Wire::tls),
                         [](const auto& info) {
                           return info.param == Wire::tls ? std::string("Tls")
                                                          : std::string("Plain");
                         });

TEST(Listener, ParsesTheRequest) {
  Serving s;
  s.start();
  auto c = s.client();
  // The lowercase method is passed through as sent. The path is decoded, so %2F becomes '/', while
  // target and query stay raw. The two x-custom headers stay separate entries.
  c.send(
      "post /info%2Fb/c?x=1&y=%20 HTTP/1.1\r\nHost: t\r\nx-custom: 1\r\nX-CUSTOM: 2\r\n"
      "Content-Length: 5\r\n\r\nhello");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The server adds a Date header on its own.
  EXPECT_TRUE(r->header("Date"));
  EXPECT_EQ(
      r->body,
      "method=post\ntarget=/info%2Fb/c?x=1&y=%20\npath=/info/b/c\nquery=x=1&y=%20\nversion=11\n"
      "length=5\ntls=false\nHost: t\nX-Custom: 1\nX-Custom: 2\nContent-Length: 5\n"
      "body=hello");

  c.send(get("/peer"));
  auto peer = c.read_response();
  ASSERT_TRUE(peer);
  // Only the loopback prefix is checked, since the client's port varies.
  EXPECT_EQ(peer->body.rfind("127.0.0.1:", 0), 0u) << peer->body;
}

TEST(Listener, StreamsBodiesOfEveryFraming) {
  struct Case {
    const char* name;
    std::string request;
    std::string want_length;
    std::string want_body;
  };
  // All cases share one connection in turn, so each reply also shows the previous body was fully
  // consumed. The absolute form still yields path /info. Chunked reports length "none", and no
  // body reports "0".
  const Case cases[] = {
      {"content-length", "POST /info HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc", "3",
       "abc"},
      {"chunked with extension and trailer",
       "POST /info HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "none", "abcde"},
      {"no body", get("/info"), "0", ""},
      {"absolute form", "GET http://example.com/info?q HTTP/1.1\r\nHost: example.com\r\n\r\n", "0",
       ""},
      {"IPv6 host with port", "GET /info HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "0", ""},
      {"empty host", "GET /info HTTP/1.1\r\nHost:\r\n\r\n", "0", ""},
  };
  Serving s;
  s.start();
  auto c = s.client();
  for (const auto& tc : cases) {
    c.send(tc.request);
    auto r = c.read_response();
    ASSERT_TRUE(r) << tc.name;
    auto fields = lines_of(r->body);
    EXPECT_EQ(fields["length"], tc.want_length) << tc.name;
    EXPECT_EQ(fields["body"], tc.want_body) << tc.name;
    EXPECT_EQ(fields["path"], "/info") << tc.name;
  }
  // A large body arrives whole, read in pieces.
  std::string big(3 * 1024 * 1024 + 7, 'x');
  // Head and body go in separate sends, and at 3 MiB + 7 bytes the body cannot arrive in one read.
  c.send(fmt::format("POST /info HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n", big.size()));
  c.send(big);
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(lines_of(r->body)["body"].size(), big.size());
}

TEST_P(ServingOver, KeepAliveAndThousandsOfPipelinedRequests) {
  Serving s({}, GetParam());
  s.start();
  auto c = s.client();
  std::string batch;
  // All 3000 requests go out in one send before any reply is read, so the server must parse many
  // requests from each buffer and answer them in order, with no Connection header on any
  // keep-alive reply.
  constexpr int kRequests = 3000;
  for (int i = 0; i < kRequests; ++i) batch += get(fmt::format("/info?i={}", i));
  c.send(batch);
  for (int i = 0; i < kRequests; ++i) {
    auto r = c.read_response();
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(lines_of(r->body)["query"], fmt::format("i={}", i));
    ASSERT_FALSE(r->header("Connection"));
  }
  EXPECT_EQ(s.app().handled.load(), kRequests);
}

TEST_P(ServingOver, Http10ClosesUnlessAskedToKeepAlive) {
  Serving s({}, GetParam());
  s.start();
  auto c = s.client();
  // HTTP/1.0 stays open only when it asks, and the server echoes keep-alive in its reply.
  c.send("GET /ignore HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Connection"), "keep-alive");
  // Without the header an HTTP/1.0 request is the last on its connection.
  c.send("GET /ignore HTTP/1.0\r\n\r\n");
  r = read_last(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ignored");

  auto c2 = s.client();
  // An HTTP/1.1 client that asks to close gets a closing reply.
  c2.send(get("/ignore", "Connection: close\r\n"));
  EXPECT_TRUE(read_last(c2));
}

TEST(Listener, HeadCarriesTheLengthButNoBody) {
  Serving s;
  s.start();
  auto c = s.client();
  // HEAD and GET are pipelined together; read_response(true) reads the head reply without a body.
  c.send("HEAD /ignore HTTP/1.1\r\nHost: t\r\n\r\n" + get("/ignore"));
  auto head = c.read_response(/*head=*/true);
  ASSERT_TRUE(head);
  // 7 is the length of "ignored", the body a GET would carry.
  EXPECT_EQ(head->header("Content-Length"), "7");
  // Had the HEAD reply carried a body, this would not parse as a reply.
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ignored");

  // 204 goes out with neither body nor Content-Length, so the next reply on the connection still
  // parses.
  c.send(get("/no-content") + get("/ignore"));
  r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_FALSE(r->header("Content-Length"));
  r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ignored");
}

TEST(Listener, BadInputGetsAStandardReplyAndTheConnectionCloses) {
  struct Case {
    const char* name;
    std::string request;
    int want;  // 0: closed without a reply
  };
  // Each value runs 10 bytes past 1 MiB, so the head exceeds its limit and draws 431.
  std::string huge_header(1024 * 1024 + 10, 'a');
  std::string huge_target = "/" + std::string(1024 * 1024 + 10, 'a');
  const Case cases[] = {
      {"garbage", "\x16\x03\x01 hello there\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"header over 1 MiB", get("/info", "X-Big: " + huge_header + "\r\n"), 431},
      {"request line over 1 MiB", get(huge_target), 431},
      {"bad content length", get("/info", "Content-Length: abc\r\n"), 400},
      {"two content lengths", get("/info", "Content-Length: 1\r\nContent-Length: 2\r\n"), 400},
      {"bad escape", get("/a%zz"), 400},
      {"relative target", get("info"), 400},
      {"no host", "GET /info HTTP/1.1\r\n\r\n", 400},
      {"two hosts", get("/info", "Host: u\r\n"), 400},
      {"http/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
      {"transfer coding other than chunked", get("/info", "Transfer-Encoding: gzip\r\n"), 400},
      {"coding under chunked", get("/info", "Transfer-Encoding: gzip, chunked\r\n"), 501},
      {"coding under chunked, two fields",
       get("/info", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), 501},
      {"host with a space", "GET /info HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"host with a slash", "GET /info HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"host with user information", "GET /info HTTP/1.1\r\nHost: u@h\r\n\r\n", 400},
      {"host with a letter port", "GET /info HTTP/1.1\r\nHost: x:ab\r\n\r\n", 400},
      {"host with two ports", "GET /info HTTP/1.1\r\nHost: x:1:2\r\n\r\n", 400},
      {"host with an unclosed literal", "GET /info HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
      {"chunked and a length", get("/info", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n"),
       400},
      {"eof mid headers", "GET /info HTTP/1.1\r\nHost:", 0},
  };
  Serving s;
  s.start();
  for (const auto& tc : cases) {
    auto c = s.client();
    c.send(tc.request);
    // Closing the write side shows the server end of stream in the middle of the headers.
    if (tc.want == 0) c.shutdown_write();
    auto r = c.read_response();
    if (tc.want == 0) {
      EXPECT_FALSE(r) << tc.name;
    } else {
      ASSERT_TRUE(r) << tc.name;
      EXPECT_EQ(r->status, tc.want) << tc.name;
      EXPECT_EQ(r->header("Connection"), "close") << tc.name;
    }
    EXPECT_TRUE(c.wait_closed()) << tc.name;
  }
  // None of these requests reached the app; the server answered or closed each itself.
  EXPECT_EQ(s.app().handled.load(), 0);
  // The server still serves.
  auto c = s.client();
  c.send(get("/ignore"));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Listener, BadChunkFramingFailsTheBodyReadAndCloses) {
  Serving s;
  s.start();
  auto c = s.client();
  // "zz" is no hex chunk size, so the handler's body read fails and it answers 400 with the error
  // text.
  c.send(
      "POST /info HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
  auto r = read_last(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_FALSE(r->body.empty());
}

TEST_P(ServingOver, UnreadBodyIsDrainedWhenSmallElseTheConnectionCloses) {
  Serving s({}, GetParam());
  s.start();
  {
    auto c = s.client();
    // Both unread bodies are small enough to drain: the replies carry no Connection header and the
    // third request still gets served.
    std::string body(100 * 1024, 'b');
    c.send(fmt::format("POST /ignore HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n{}",
                       body.size(), body));
    c.send(
        "POST /ignore HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
        "chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n");
    c.send(get("/info"));
    for (int i = 0; i < 2; ++i) {
      auto r = c.read_response();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "ignored");
      EXPECT_FALSE(r->header("Connection"));
    }
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(lines_of(r->body)["path"], "/info");
  }
  {
    // Declared far beyond the drain bound: no attempt to read it.
    auto c = s.client();
    // The declared length exceeds the drain bound, so the reply closes the connection without
    // reading the body.
    c.send("POST /ignore HTTP/1.1\r\nHost: t\r\nContent-Length: 10000000\r\n\r\n");
    EXPECT_TRUE(read_last(c));
  }
  {
    // Chunked: the length shows only while draining.
    auto c = s.client();
    std::string chunk(300 * 1024, 'c');
    // A 300 KiB chunk is sent without its terminating chunk, so the drain finds it too large only
    // partway through. The drain bound therefore lies between the 100 KiB body above and this one.
    c.send(fmt::format(
        "POST /ignore HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n",
        chunk.size(), chunk));
    auto r = read_last(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ignored");
  }
}

TEST_P(ServingOver, ExpectContinueIsAnsweredWhenTheBodyIsFirstRead) {
  Serving s({}, GetParam());
  s.start();
  auto c = s.client();
  // No 100 Continue goes out until the handler first reads the body, so the client waits for it
  // before sending.
  c.send("POST /info HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  auto interim = c.read_until("\r\n\r\n");
  ASSERT_TRUE(interim);
  EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("data");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(lines_of(r->body)["body"], "data");
  EXPECT_FALSE(r->header("Connection"));

  // Never read: no 100, and the client, who holds its body back, cannot
  // share the connection with a next request.
  c.send("POST /ignore HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  // /ignore never reads, so no 100 is sent; the body never arrives, and the reply closes the
  // connection.
  r = read_last(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_P(ServingOver, ClientGoneCancelsTheRequestContext) {
  Serving s({}, GetParam());
  s.start();
  auto c = s.client();
  // "?long" keeps /wait waiting 10 s, so only the client's close can end it within the test.
  c.send(get("/wait?long"));
  ASSERT_TRUE(eventually([&] { return s.app().started.load() == 1; }));
  c.close();
  EXPECT_TRUE(eventually([&] { return s.app().cancelled.load() == 1; }));
}

TEST_P(ServingOver, PipelinedBytesSurviveTheBackgroundRead) {
  Serving s({}, GetParam());
  s.start();
  auto c = s.client();
  c.send(get("/hold"));
  ASSERT_TRUE(eventually([&] { return s.app().started.load() == 1; }));
  // Arrives while the first request's handler is held, so the background
  // read takes it in.
  c.send(get("/info?second"));
  // Released only after the second request is on the wire, so the background read has already
  // taken in its bytes; they must still be parsed as the next request.
  s.app().released = true;
  auto first = c.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "released");
  auto second = c.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(lines_of(second->body)["query"], "second");
  // The extra bytes read during the first handler must not be mistaken for the client going away.
  EXPECT_EQ(s.app().cancelled.load(), 0);
  EXPECT_EQ(s.app().handled.load(), 2);
}

TEST_P(ServingOver, ClientThatStopsMidBodyGetsTheReadError) {
  Serving s({}, GetParam());
  s.start();
  auto c = s.client();
  c.send("POST /info HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly ten..");
  // Closing the write side mid-body makes the handler's read fail with "unexpected EOF", which it
  // returns as a 400.
  c.shutdown_write();
  auto r = read_last(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "unexpected EOF");
}

// The client pipelines a second request it never finishes and ends its
// side while the first is being served, so the background read sees the
// end. No read time-out is set: the server must not wait for more bytes.
TEST_P(ServingOver, RequestCutShortAfterTheClientsEndIsNotAwaited) {
  struct Case {
    const char* name;
    std::string rest;   // the unfinished second request
    int second_status;  // 0: no second reply
  };
  const Case cases[] = {
      {"head cut short", "GET /info HTTP/1.1\r\nHo", 0},
      {"body cut short", "POST /info HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly ten..",
       400},
  };
  for (const auto& tc : cases) {
    Serving s({}, GetParam());
    s.start();
    auto c = s.client();
    // /wait holds the first reply for 300 ms while the end of stream arrives behind the unfinished
    // second request.
    c.send(get("/wait") + tc.rest);
    c.shutdown_write();
    auto first = c.read_response();
    ASSERT_TRUE(first) << tc.name;
    // A head cut short gets no reply at all; a body cut short reaches the handler and fails its
    // read.
    if (tc.second_status != 0) {
      auto second = c.read_response();
      ASSERT_TRUE(second) << tc.name;
      EXPECT_EQ(second->status, tc.second_status) << tc.name;
      EXPECT_EQ(second->body, "unexpected EOF") << tc.name;
    }
    EXPECT_TRUE(c.wait_closed()) << tc.name;
  }
}

TEST_P(ServingOver, ReadTimeoutBoundsHeadersBodyAndIdleTime) {
  ListenerOptions options;
  options.read_timeout = 200ms;
  Serving s(options, GetParam());
  s.start();
  {
    auto c = s.client();
    c.send("GET /info HTTP/1.1\r\nHost:");
    // An unfinished head draws no reply; the connection just closes at the time-out.
    EXPECT_FALSE(c.read_response());  // no reply to a request never finished
    EXPECT_TRUE(c.wait_closed());
  }
  {
    auto c = s.client();
    // A body that stops after 2 of 10 bytes fails the handler's read with "i/o timeout", which it
    // returns as a 400.
    c.send("POST /info HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nab");
    auto r = read_last(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "i/o timeout");
  }
  {
    auto c = s.client();
    c.send(get("/ignore"));
    ASSERT_TRUE(c.read_response());
    EXPECT_TRUE(c.wait_closed());  // idle keep-alive ends after the read time-out
  }
}

TEST_P(ServingOver, WriteTimeoutDropsALateReply) {
  ListenerOptions options;
  options.write_timeout = 100ms;
  Serving s(options, GetParam());
  s.start();
  auto c = s.client();
  // The reply comes after 300 ms, past the 100 ms write bound, so it is dropped and the connection
  // closed.
  c.send(get("/wait"));  // answers after 300 ms
  EXPECT_FALSE(c.read_response());
  EXPECT_TRUE(c.wait_closed());
}

// Time-outs as long as the clock's range (from an absurdly large "Timeout")
// mean no limit; they must not wrap into the past and cut every request off.
TEST(Listener, TimeoutsBeyondTheClocksRangeNeverExpire) {
  ListenerOptions options;
  // Adding this to the current time would overflow the clock, so the listener must treat it as no
  // limit.
  options.read_timeout = std::chrono::nanoseconds::max();
  options.write_timeout = std::chrono::nanoseconds::max();
  Serving s(options);
  s.start();
  auto c = s.client();
  for (int i = 0; i < 2; ++i) {
    c.send(get("/ignore"));
    auto r = c.read_response();
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ignored");
  }
}

TEST(Listener, HandlerFailureClosesTheConnectionAndIsLogged) {
  Serving s;
  s.start();
  auto c = s.client();
  c.send(get("/throw"));
  EXPECT_FALSE(c.read_response());
  EXPECT_TRUE(c.wait_closed());
  auto errors = s.errors();
  ASSERT_EQ(errors.size(), 1u);
  // The log line starts with the peer's address and ends with the exception text.
  EXPECT_EQ(errors[0].rfind("http: panic serving 127.0.0.1:", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(": boom"), std::string::npos) << errors[0];
}

TEST(Listener, OptionsStarIsAnsweredByTheServer) {
  Serving s;
  s.start();
  auto c = s.client();
  // Answered by the server itself: a 200 with an empty body, and handled stays 0.
  c.send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Length"), "0");
  EXPECT_EQ(s.app().handled.load(), 0);
}

TEST(Listener, ManyConnectionsAcrossWorkers) {
  ListenerOptions options;
  options.threads = 4;
  Serving s(options);
  s.start();
  std::vector<RawClient> clients;
  // 200 connections are opened before any request, so they spread over the four workers and all
  // stay open together.
  for (int i = 0; i < 200; ++i) clients.push_back(s.client());
  for (auto& c : clients) c.send(get("/ignore"));
  for (auto& c : clients) {
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ignored");
  }
}

// The cap counts the connections of every worker together, and a
// connection's slot is free again once it has ended.
TEST(Listener, ConnectionsBeyondTheCapAreClosedAtAcceptUntilASlotFrees) {
  ListenerOptions options;
  options.max_connections = 4;
  options.threads = 3;
  Serving s(options);
  s.start();
  auto served_on = [](RawClient& c) {
    c.send(get("/ignore"));
    auto r = c.read_response();
    return r && r->body == "ignored";
  };
  // Each worker accepts from a queue of its own: a reply tells that the
  // connection has been taken.
  std::vector<RawClient> held;
  // Each connection is served before the next opens, so all four are counted before the extra ones
  // arrive.
  for (int i = 0; i < 4; ++i) {
    held.push_back(s.client());
    ASSERT_TRUE(served_on(held.back())) << "connection " << i;
  }
  // With four held open, each further connection is closed at accept without a reply.
  for (int i = 0; i < 3; ++i) {
    auto beyond = s.client();
    EXPECT_TRUE(beyond.wait_closed()) << "connection " << 4 + i;
  }
  for (auto& c : held) EXPECT_TRUE(served_on(c));
  // Closing one held connection frees its slot, but only once it has ended, so the check below
  // retries with a fresh client each time, bounding each read at 100 ms.
  held.front().send(get("/ignore", "Connection: close\r\n"));
  ASSERT_TRUE(read_last(held.front()));
  std::optional<RawResponse> served;
  ASSERT_TRUE(eventually([&] {
    auto c = s.client();
    c.send(get("/ignore"));
    served = c.read_response(false, 100ms);
    return served.has_value();
  }));
  EXPECT_EQ(served->body, "ignored");
  // Connections refused at the cap leave nothing in the error log.
  EXPECT_TRUE(s.errors().empty());
}

TEST(Listener, ListenErrors) {
  // HeldPort keeps a port bound for the test's length, so listening on it must fail.
  testing::HeldPort held;
  std::string taken = fmt::format("127.0.0.1:{}", held.port());

  ListenerOptions options;
  options.address = taken;
  auto busy = Listener::listen(options);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), fmt::format("listen tcp {}: bind: Address already in use", taken));

  // Another listener that shares its port is still an occupant.
  ListenerOptions first;
  first.address = "127.0.0.1:0";
  // A port already bound by another listener counts as taken, and the error names the address.
  auto ours = Listener::listen(first);
  ASSERT_TRUE(ours) << ours.error().text();
  std::string shared = fmt::format("127.0.0.1:{}", (*ours)->port());
  options.address = shared;
  auto second = Listener::listen(options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(),
            fmt::format("listen tcp {}: bind: Address already in use", shared));

  // An IPv6 literal without brackets fails on its colons before any bind.
  options.address = "::1:8888";
  auto colons = Listener::listen(options);
  ASSERT_FALSE(colons);
  EXPECT_EQ(colons.error().text(),
            "listen tcp ::1:8888: address ::1:8888: too many colons in address");

  // A port given by name is refused.
  options.address = "127.0.0.1:http";
  EXPECT_FALSE(Listener::listen(options));

  // An empty host listens on every interface.
  options.address = ":0";
  // ":0" listens on every interface, so a loopback client can still connect.
  options.threads = 1;
  auto any = Listener::listen(options);
  ASSERT_TRUE(any) << any.error().text();
  RawClient c((*any)->port());
  EXPECT_TRUE(c.connected());
}

}  // namespace
}  // namespace hosting::http
