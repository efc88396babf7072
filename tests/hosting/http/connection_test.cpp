// The connection on its own: one accepted loopback socket served by
// start_connection on a private event loop, no listener, driven byte by
// byte from the other end.

#include "hosting/http/connection.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/connection_count.h"
#include "hosting/http/reply_budget.h"
#include "tests/hosting/http/raw_client.h"

namespace hosting::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::RawClient;
using namespace std::chrono_literals;

// Polls `done` until it holds or the bound passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What the handler saw, read by the test thread.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> bodies;  // each request's body, or "error: <text>"
  std::vector<std::string> errors;  // the connection's error log
  std::atomic<int> cancelled{0};
  std::shared_ptr<BodyReader> kept;  // "/keep": a body kept past its request

  void add_body(std::string text) {
    std::lock_guard lock(mutex);
    bodies.push_back(std::move(text));
  }
  std::vector<std::string> all_bodies() {
    std::lock_guard lock(mutex);
    return bodies;
  }
};

// The reply to "/big": text that shows where any cut falls, larger than a
// socket's send buffer may grow (4 MiB by default), so that a client that
// does not read keeps the server writing.
const std::string& big_reply() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < (12u << 20); ++i) t += fmt::format("{:07},", i);
    return t;
  }();
  return text;
}

// Reads the whole body and answers with it; a body read error is the
// reply (400). "/slow" first waits 100 ms or until the client is gone;
// "/keep" keeps its body unread past its request and "/stale" reads that
// one first; "/refuse" answers 413 without reading; "/big" answers
// big_reply().
Task<void> echo(std::shared_ptr<Seen> seen, ResponseWriter& w, Request& r) {
  if (r.path == "/big") {
    w.write(big_reply());
    co_return;
  }
  if (r.path == "/keep") {
    seen->kept = r.body;  // on the connection's thread only
    co_return;
  }
  if (r.path == "/refuse") {
    w.write_header(413);
    w.write("too large");
    co_return;
  }
  if (r.path == "/stale") {
    char byte;
    auto stale = co_await seen->kept->read(std::span<char>(&byte, 1));
    seen->kept.reset();  // it holds the connection
    seen->add_body(stale ? "stale read " + std::to_string(*stale)
                         : "stale: " + stale.error().text());
  }
  if (r.path == "/slow") {
    auto gone = std::make_shared<Event>();
    r.context.cancellation().on_cancel([gone] { gone->set(); });
    if (co_await gone->wait_until(std::chrono::steady_clock::now() + 100ms)) ++seen->cancelled;
  }
  auto body = co_await read_all(*r.body);
  if (!body) {
    seen->add_body("error: " + body.error().text());
    w.write_header(400);
    w.write(body.error().text());
    co_return;
  }
  seen->add_body(*body);
  w.write(fmt::format("{} {} {}", r.method, r.path, *body));
}

// One event loop on its own thread; each `connect` accepts one loopback
// connection and hands it to start_connection, as the listener would.
class Served {
 public:
  explicit Served(std::chrono::nanoseconds read_timeout = {}, ReplyBudget* budget = nullptr) {
    state_->read_timeout = read_timeout;
    state_->reply_budget = budget;
    state_->handler = [seen = seen_](ResponseWriter& w, Request& r) { return echo(seen, w, r); };
    state_->error_log = [seen = seen_](std::string_view text) {
      std::lock_guard lock(seen->mutex);
      seen->errors.emplace_back(text);
    };
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Served() {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  RawClient connect() {
    RawClient client(acceptor_.local_endpoint().port());
    serve_accepted();
    return client;
  }
  // A blocking client socket of the test's own, for when every error of
  // every call matters; -1 when the connect failed. `receive_buffer`: its
  // size, for a client that reads little.
  int connect_fd(int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(acceptor_.local_endpoint().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval bound{5, 0};  // a server that hangs fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    serve_accepted();
    return fd;
  }
  Seen& seen() { return *seen_; }

 private:
  void serve_accepted() {
    tcp::socket socket(ioc_);
    acceptor_.accept(socket);
    asio::post(ioc_, [socket = std::move(socket), state = state_]() mutable {
      detail::start_connection(std::move(socket), state);
    });
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<detail::ServeState> state_ = std::make_shared<detail::ServeState>();
  asio::io_context ioc_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
};

// Sends `bytes` one at a time, each in its own segment, so that every read
// of the connection finds at most one new byte.
void dribble(RawClient& c, std::string_view bytes, std::chrono::microseconds gap = 300us) {
  for (char ch : bytes) {
    c.send(std::string_view(&ch, 1));
    std::this_thread::sleep_for(gap);
  }
}

// The connection has ended and nothing holds it any more.
bool connection_gone() {
  return eventually([] { return open_connections() == 0; });
}

TEST(Connection, ServesRequestsThatArriveOneByteAtATime) {
  Served s;
  auto c = s.connect();
  dribble(c,
          "GET /a HTTP/1.1\r\nHost: t\r\n\r\n"
          "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"
          "POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
          "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
          "POST /d HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  const char* expected[] = {"GET /a ", "POST /b hello", "POST /c abcde"};
  for (const char* body : expected) {
    auto r = c.read_response();
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 200) << body;
    EXPECT_EQ(r->body, body);
  }
  // The client holds its body back until the server asks for it.
  ASSERT_TRUE(c.read_until("HTTP/1.1 100 Continue\r\n\r\n"));
  dribble(c, "xyz");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /d xyz");
  c.close();
  EXPECT_TRUE(connection_gone());
}

// The peer ends its side once its requests are sent: the replies still
// arrive, whether the end is seen before the handler runs, while it runs
// (the request is cancelled, its reply still sent) or between pipelined
// requests; then the connection closes.
TEST(Connection, PeerThatHalfClosesStillGetsItsReplies) {
  struct Case {
    const char* name;
    std::string requests;
    std::vector<std::string> replies;
    int cancelled;  // -1: either (the end may come before or after the slow handler starts)
  };
  const Case cases[] = {
      {"one request", "GET /a HTTP/1.1\r\nHost: t\r\n\r\n", {"GET /a "}, 0},
      {"slow handler", "GET /slow HTTP/1.1\r\nHost: t\r\n\r\n", {"GET /slow "}, 1},
      {"pipelined",
       "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi"
       "GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"
       "GET /c HTTP/1.1\r\nHost: t\r\n\r\n",
       {"POST /a hi", "GET /slow ", "GET /c "},
       -1},
  };
  for (const auto& tc : cases) {
    Served s;
    auto c = s.connect();
    c.send(tc.requests);
    c.shutdown_write();
    for (const auto& body : tc.replies) {
      auto r = c.read_response();
      ASSERT_TRUE(r) << tc.name << ": " << body;
      EXPECT_EQ(r->body, body) << tc.name;
    }
    EXPECT_TRUE(c.wait_closed()) << tc.name;
    EXPECT_EQ(c.pending(), "") << tc.name;
    EXPECT_TRUE(connection_gone()) << tc.name;
    if (tc.cancelled >= 0) {
      EXPECT_EQ(s.seen().cancelled.load(), tc.cancelled) << tc.name;
    }
  }
}

// The peer ends in the middle of a body: the handler reading it sees the
// error, its reply goes out and the connection ends.
TEST(Connection, EndOfStreamMidBodyFailsTheBodyRead) {
  const char* cases[] = {
      "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly ten..",
      "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nab",
      // The body is not even started when the handler reads it.
      "POST /slow HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\n",
  };
  for (const char* request : cases) {
    Served s;
    auto c = s.connect();
    dribble(c, request);
    c.shutdown_write();
    auto r = c.read_response();
    ASSERT_TRUE(r) << request;
    EXPECT_EQ(r->status, 400) << request;
    EXPECT_EQ(r->header("Connection"), "close") << request;
    EXPECT_EQ(r->body, "unexpected EOF") << request;
    EXPECT_TRUE(c.wait_closed()) << request;
    EXPECT_TRUE(connection_gone()) << request;
    EXPECT_EQ(s.seen().all_bodies(), std::vector<std::string>{"error: unexpected EOF"}) << request;
  }
}

// The read time-out bounds a head, a body and an idle keep-alive
// connection from their first byte on, however steadily the bytes come.
TEST(Connection, ReadTimeoutClosesTheConnection) {
  struct Case {
    const char* name;
    std::string sent;
    std::chrono::microseconds gap;  // between bytes; 0: all at once
    int status;                     // 0: no reply
    std::string body;
  };
  const Case cases[] = {
      {"head never finished", "GET /a HTTP/1.1\r\nHost:", 0us, 0, ""},
      // A byte every 5 ms for over a second: never idle for the time-out,
      // yet cut at it.
      {"head dribbled past the time-out",
       "GET /a HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(200, 'x'), 5000us, 0, ""},
      {"body never finished", "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nab", 0us,
       400, "i/o timeout"},
      {"idle after a reply", "GET /a HTTP/1.1\r\nHost: t\r\n\r\n", 0us, 200, "GET /a "},
  };
  for (const auto& tc : cases) {
    Served s(200ms);
    auto c = s.connect();
    const auto start = std::chrono::steady_clock::now();
    if (tc.gap.count() == 0) {
      c.send(tc.sent);
    } else {
      dribble(c, tc.sent, tc.gap);  // the later bytes find the connection closed
      EXPECT_EQ(open_connections(), 0) << tc.name << ": still open when the last byte came";
    }
    if (tc.status != 0) {
      auto r = c.read_response();
      ASSERT_TRUE(r) << tc.name;
      EXPECT_EQ(r->status, tc.status) << tc.name;
      EXPECT_EQ(r->body, tc.body) << tc.name;
    } else {
      EXPECT_FALSE(c.read_response()) << tc.name;
    }
    EXPECT_TRUE(c.wait_closed()) << tc.name;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << tc.name;
    EXPECT_TRUE(connection_gone()) << tc.name;
  }
}

// A stage may keep its request's body past the request (the deadline stage
// leaves a late handler running with it). Read once the next request has
// begun, it must fail, not hand out the next request's bytes.
TEST(Connection, BodyKeptPastItsRequestIsClosed) {
  Served s;
  auto c = s.connect();
  c.send(
      "GET /keep HTTP/1.1\r\nHost: t\r\n\r\n"
      "POST /stale HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello");
  auto first = c.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto second = c.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "POST /stale hello");
  EXPECT_EQ(s.seen().all_bodies(),
            (std::vector<std::string>{"stale: http: invalid Read on closed Body", "hello"}));
}

// The server answers before the client has sent its large body and closes:
// it reads on and drops the rest for a while rather than resetting the
// connection, so the client can send its body out and then read the whole
// reply (a client whose send fails may never read it).
TEST(Connection, ReplySentBeforeALargeBodyEndsSurvivesTheClose) {
  Served s;
  const int fd = s.connect_fd();
  ASSERT_GE(fd, 0);
  const std::size_t size = 16 << 20;  // more than the sockets' buffers hold
  std::string request =
      fmt::format("POST /refuse HTTP/1.1\r\nHost: t\r\nContent-Length: {}\r\n\r\n", size);
  request.append(size, 'x');
  std::string_view rest = request;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "the request could not be sent out: " << std::strerror(errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GE(n, 0) << "the reply ended in an error: " << std::strerror(errno);
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << reply;
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\ntoo large")) << reply;
}

// Clients that ask for a large reply and never read it hold their replies
// until the write time-out (forever without one); together they may hold
// no more than the budget. A reply that finds it spent is cut to its free
// part, exact; once the slow readers are gone, replies are whole again.
TEST(Connection, RepliesWaitingOnSlowReadersStayWithinTheBudget) {
  ReplyBudget budget(20 << 20);
  Served s({}, &budget);
  const std::string& whole = big_reply();
  std::vector<int> slow;
  for (int i = 0; i < 2; ++i) {
    const int fd = s.connect_fd(4096);
    ASSERT_GE(fd, 0);
    const std::string_view ask = "GET /big HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    slow.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return budget.held() == budget.limit(); })) << budget.held();

  RawClient reader = s.connect();
  reader.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  auto cut = reader.read_response();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->status, 200);
  ASSERT_EQ(cut->body.size(), ReplyBudget::kFree);
  EXPECT_TRUE(whole.starts_with(cut->body));
  EXPECT_LE(budget.held(), budget.limit());

  for (int fd : slow) ::close(fd);
  ASSERT_TRUE(eventually([&] { return budget.held() == 0; })) << budget.held();
  reader.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  auto full = reader.read_response();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->body.size(), whole.size());
  EXPECT_TRUE(full->body == whole);
}

}  // namespace
}  // namespace hosting::http
