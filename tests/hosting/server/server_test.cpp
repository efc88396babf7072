/*
 * Runs a Server on loopback and checks how it serves requests, fails to start and maps its timeout
 * setting. Recorder installs memory outputs in the process logger, and its hooks wrap each route's
 * pipeline and the not-found chain with marker headers, so a response shows which path it took.
 * Started runs start() on a thread of its own and waits for a port, and RawClient sends raw
 * HTTP/1.1 over one connection. Start failures come back from start_failure as StartFailure text
 * and are checked against the logged error entries.
 */
#include "hosting/server/server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <exception>
#include <mutex>
#include <thread>

#include "hosting/health/health_registry.h"
#include "hosting/logging/logger.h"
#include "tests/hosting/http/raw_client.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::server {
namespace {

using testing::RawClient;
using namespace std::chrono_literals;

settings::ServerSettings test_settings() {
  settings::ServerSettings s;
  s.Name = "tolvaran-test";
  s.Host = "127.0.0.1";
  // Port 0 lets the system pick a free port; the bound one is then read from server.port().
  s.Port = 0;
  s.Timeout = 3000;
  return s;
}

http::Handler answer(std::string text) {
  // The whole body is read first; if reading fails, "!" is written in its place. For example,
  // answer("clue:") given the body "null" writes "clue:null".
  return [text](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    auto body = co_await http::read_all(*r.body);
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.write(text + (body ? *body : std::string("!")));
  };
}

// Records the pipelines the server builds and catches the process
// logger's entries for the duration of a test.
struct Recorder {
  std::vector<std::string> built;
  logging::testing::MemoryOutputs log;

  Recorder() { logging::process_logger().install(log.outputs()); }
  ~Recorder() { logging::process_logger().close(); }

  ServerHooks hooks() {
    ServerHooks h;
    // Each route passed to build_pipeline is recorded as "METHOD path" in the order it is built,
    // and the handler is wrapped so that its response carries X-Pipeline: 1.
    h.build_pipeline = [this](const Route& route) {
      built.push_back(route.method + " " + route.path);
      http::Handler inner = route.handler;
      return http::Handler([inner](http::ResponseWriter& w, http::Request& r) {
        w.header().set("X-Pipeline", "1");
        return inner(w, r);
      });
    };
    // The not-found reply is wrapped the same way, but marked X-Not-Found-Chain, so a 404 from
    // this chain can be told apart from other replies.
    h.build_not_found_chain = [](http::Handler reply) {
      return http::Handler([reply](http::ResponseWriter& w, http::Request& r) {
        w.header().set("X-Not-Found-Chain", "1");
        return reply(w, r);
      });
    };
    return h;
  }
  // The contents of the error entries written so far.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& line : log.error->lines()) {
      // The marker "\"content\":\"" is 11 characters long, so start then points at the content's
      // first character, and the content runs up to the next quote. Lines without the marker are
      // skipped.
      auto start = line.find("\"content\":\"");
      if (start == std::string::npos) continue;
      start += 11;
      out.push_back(line.substr(start, line.find('"', start) - start));
    }
    return out;
  }
};

// Runs `start` on a thread of its own, as the entry point runs it on its
// main thread, and ends it with `close`.
class Started {
 public:
  // The constructor spins until port() turns non-zero, start() ends (it threw or returned), or 5 s
  // pass, so after a failed start port() stays 0. The destructor closes the server before joining,
  // which lets start() return.
  explicit Started(Server& server) : server_(server) {
    thread_ = std::thread([this] {
      try {
        server_.start();
      } catch (...) {
        failure_ = std::current_exception();
      }
      done_ = true;
    });
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server_.port() == 0 && !done_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  ~Started() {
    server_.close();
    thread_.join();
  }
  std::uint16_t port() const { return server_.port(); }

 private:
  Server& server_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::exception_ptr failure_;
};

// Only StartFailure is caught here, so any other exception leaves this helper; "started" means
// start() returned without throwing.
std::string start_failure(Server& server) {
  try {
    server.start();
  } catch (const StartFailure& e) {
    return e.what();
  }
  return "started";
}

TEST(Server, ServesItsRoutesBehindTheirPipelines) {
  Recorder recorder;
  Server server(test_settings());
  server.set_hooks(recorder.hooks());
  server.add_routes({{"POST", "/tolvaran/clue/add", answer("clue:")},
                     {"POST", "/tolvaran/custom/add", answer("custom:")}});
  Started started(server);
  ASSERT_NE(started.port(), 0);
  EXPECT_EQ(recorder.built,
            (std::vector<std::string>{"POST /tolvaran/clue/add", "POST /tolvaran/custom/add"}));

  RawClient c(started.port());
  // All on one keep-alive connection, the last three pipelined.
  c.send("POST /tolvaran/clue/add/?appId=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nnull");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "clue:null");
  EXPECT_EQ(r->header("X-Pipeline"), "1");
  EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");

  // The three requests are sent in one write. "custom%2Fadd" decodes to the custom route; the GET
  // on a POST-only path gets 405 with an empty body and neither marker, so it passes through no
  // pipeline and not through the not-found chain; "/tolvaran" has no route and gets the default
  // 404 through the not-found chain.
  c.send(
      "POST /tolvaran/custom%2Fadd HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}"
      "GET /tolvaran/clue/add HTTP/1.1\r\nHost: t\r\n\r\n"
      "POST /tolvaran HTTP/1.1\r\nHost: t\r\n\r\n");
  r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "custom:{}");

  r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->header("Allow"), "POST");
  EXPECT_EQ(r->header("Content-Length"), "0");
  EXPECT_FALSE(r->header("X-Pipeline"));
  EXPECT_FALSE(r->header("X-Not-Found-Chain"));

  r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found\n");
  EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->header("X-Not-Found-Chain"), "1");

  auto report = health::HealthRegistry::process().report();
  // The probe is named from the configured host and port, so it reads ":0" here rather than the
  // bound port.
  EXPECT_NE(report.find("rest-127.0.0.1:0 is ready\n"), std::string::npos) << report;
  EXPECT_TRUE(recorder.errors().empty());
}

TEST(Server, ABindingErrorEndsStartBeforeListening) {
  struct Case {
    std::vector<Route> routes;
    std::string error;
  };
  // In the first case "/a/" cleans to "/a", so binding fails on the second route.
  const std::vector<Case> cases = {
      {{{"POST", "/a", answer("")}, {"POST", "/a/", answer("")}, {"POST", "/b", answer("")}},
       "duplicated item for /a"},
      {{{"post", "/a", answer("")}}, "not a valid http method"},
      {{{"POST", "a", answer("")}}, "path must begin with '/'"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    Server server(test_settings());
    server.set_hooks(recorder.hooks());
    server.add_routes(c.routes);
    // Each case throws before listening, logs exactly one error entry with the same text, and
    // leaves port() at 0.
    EXPECT_EQ(start_failure(server), c.error);
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(server.port(), 0);
    if (c.error.starts_with("duplicated")) {
      // The routes after the failing one are not bound.
      EXPECT_EQ(recorder.built, (std::vector<std::string>{"POST /a", "POST /a/"}));
    }
  }
}

TEST(Server, AListenFailureIsLoggedAndThrownWithTheProbeAlreadyReady) {
  // HeldPort keeps the port busy, so the server's bind fails and the error text names that port.
  testing::HeldPort held;
  const int port = held.port();

  Recorder recorder;
  auto settings = test_settings();
  settings.Port = port;
  Server server(settings);
  server.set_hooks(recorder.hooks());
  std::string want = fmt::format("listen tcp 127.0.0.1:{}: bind: Address already in use", port);
  EXPECT_EQ(start_failure(server), want);
  EXPECT_EQ(recorder.errors(), std::vector<std::string>{want});

  // TLS listens before it loads its files, so the listen error wins over
  // files that could not be loaded either.
  settings.CertFile = "/nonexistent/cert.pem";
  Server tls(settings);
  EXPECT_EQ(start_failure(tls), want);
  EXPECT_EQ(recorder.errors(), (std::vector<std::string>{want, want}));
  auto report = health::HealthRegistry::process().report();
  // The probe for the port is reported ready although both servers failed to listen.
  EXPECT_NE(report.find(fmt::format("rest-127.0.0.1:{} is ready\n", port)), std::string::npos);

  // The test expects stop() to close the process logger's outputs in this order: info, error,
  // severe, slow, stat.
  server.stop();
  EXPECT_EQ(*recorder.log.closes,
            (std::vector<std::string>{"info", "error", "severe", "slow", "stat"}));
}

TEST(Server, AddressesThatCannotBeListenedOn) {
  Recorder recorder;
  auto settings = test_settings();
  settings.Host = "::1";
  settings.Port = 8888;
  Server ipv6(settings);
  // An IPv6 literal without brackets is not accepted as an address.
  EXPECT_EQ(start_failure(ipv6),
            "listen tcp ::1:8888: address ::1:8888: too many colons in address");

  // Either TLS file alone selects TLS; loading then fails.
  settings = test_settings();
  settings.CertFile = "/nonexistent/cert.pem";
  Server tls(settings);
  EXPECT_EQ(start_failure(tls).rfind("tls: cannot load certificate /nonexistent/cert.pem: ", 0),
            0u);
  settings.CertFile.clear();
  settings.KeyFile = "/nonexistent/key.pem";
  Server key_only(settings);
  // With only a key file, TLS is still chosen and the certificate's name in the error is empty;
  // with three failures, three error entries are expected.
  EXPECT_EQ(start_failure(key_only).rfind("tls: cannot load certificate : ", 0), 0u);
  EXPECT_EQ(recorder.errors().size(), 3u);
}

TEST(Server, DeadlineAndListenerTimeouts) {
  struct Case {
    std::int64_t timeout_ms;
    std::chrono::nanoseconds read, write;
  };
  // The read timeout is 0.8 of Timeout and the write timeout 1.1 of it: 3000 ms gives 2400 ms and
  // 3300 ms, and 1 ms gives 800 µs and 1100 µs, so the result keeps sub-millisecond precision.
  // Zero or a negative Timeout gives 0 for both, while request_deadline still returns the raw
  // value, for example -5 ms.
  const Case cases[] = {
      {3000, 2400ms, 3300ms}, {1000, 800ms, 1100ms}, {1, 800us, 1100us},
      {0, 0ns, 0ns},          {-5, 0ns, 0ns},
  };
  for (const auto& c : cases) {
    auto settings = test_settings();
    settings.Timeout = c.timeout_ms;
    Server server(settings);
    EXPECT_EQ(server.request_deadline(), std::chrono::milliseconds(c.timeout_ms));
    EXPECT_EQ(server.read_timeout(), c.read) << c.timeout_ms;
    EXPECT_EQ(server.write_timeout(), c.write) << c.timeout_ms;
  }
  auto settings = test_settings();
  settings.Host = "";
  settings.Port = 8888;
  // An empty host gives the probe name "rest-:8888".
  EXPECT_EQ(Server(settings).probe_name(), "rest-:8888");
}

}  // namespace
}  // namespace hosting::server
