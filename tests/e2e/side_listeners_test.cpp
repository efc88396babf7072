// The developer listener and the metrics listener as a client sees them:
// their route tables, the health check, the exposition, the profiling and
// debug paths, and what a bad setting or a taken port does.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tolvaran_process.h"

namespace tolvaran::e2e {
namespace {

using hosting::testing::RawClient;
using hosting::testing::RawResponse;

const std::string kDefaultRouteList =
    "[\"/\",\"/healthz\",\"/metrics\",\"/debug/pprof/\",\"/debug/pprof/cmdline\","
    "\"/debug/pprof/profile\",\"/debug/pprof/symbol\",\"/debug/pprof/trace\"]\n";

std::string request(std::string_view method, std::string_view target) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: e2e\r\n\r\n", method, target);
}

class SideListeners : public FileFixture {
 protected:
  // Starts the service on a free main port with `extra` configuration and
  // waits until it listens there.
  void start(const std::string& extra) {
    launch(1, [&extra](std::uint16_t) { return extra; });
  }
  // The same with a side listener whose configuration `block` writes for a
  // free port; waits until the side listener listens too.
  void start_side(const std::function<std::string(std::uint16_t side)>& block) { launch(2, block); }
  void launch(std::size_t count, const std::function<std::string(std::uint16_t side)>& extra) {
    std::vector<std::uint16_t> ports = start_on_free_ports(
        process_, count,
        [&](const std::vector<std::uint16_t>& picked) {
          write("tolvaran.yaml", fmt::format("Name: e2e\nHost: 127.0.0.1\nPort: {}\n{}", picked[0],
                                             extra(picked.back())));
          return std::vector<std::string>{"-f", "tolvaran.yaml"};
        },
        dir_);
    ASSERT_EQ(ports.size(), count) << "standard error:\n"
                                   << (process_ ? process_->text(Stream::err) : "");
    main_port_ = ports[0];
    if (count > 1) side_port_ = ports[1];
  }
  void TearDown() override {
    process_.reset();
    FileFixture::TearDown();
  }

  std::optional<RawResponse> send(std::uint16_t port, const std::string& bytes) const {
    RawClient client(port);
    if (!client.connected()) return std::nullopt;
    client.send(bytes);
    return client.read_response();
  }
  std::optional<RawResponse> side(std::string_view method, std::string_view target) const {
    return send(side_port_, request(method, target));
  }
  // One request to the API that reaches the clue-add route (400: no body).
  void call_api() const {
    auto r = send(main_port_, post("/tolvaran/clue/add", "base_user_id: 7\r\n"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 400);
  }
  std::uint16_t side_port() const { return side_port_; }

  std::optional<TolvaranProcess> process_;
  std::uint16_t main_port_ = 0;
  std::uint16_t side_port_ = 0;
};

std::string dev_block(std::uint16_t port, const std::string& keys = "") {
  return fmt::format("DevServer:\n  Host: 127.0.0.1\n  Port: {}\n{}", port, keys);
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    ++n;
  }
  return n;
}

TEST_F(SideListeners, WithoutADevServerBlockNoDeveloperListenerStarts) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  ASSERT_NO_FATAL_FAILURE(call_api());
  EXPECT_EQ(process_->listening_ports(), std::vector<std::uint16_t>{main_port_});
  EXPECT_EQ(process_->text(Stream::out).find("Starting dev http server"), std::string::npos);
}

TEST_F(SideListeners, AnEmptyDevServerBlockListensOnEveryInterfaceAtPort6060) {
  ASSERT_NO_FATAL_FAILURE(start("DevServer: {}\n"));
  EXPECT_TRUE(
      process_->wait_for_line(Stream::out, "\"content\":\"Starting dev http server at :6060\""));
  // The entry is written before the listener binds. The port is fixed, so
  // another process (a parallel run of this test among them) may hold it:
  // then the bind failure is the entry to see.
  switch (process_->wait_bound(6060)) {
    case TolvaranProcess::Bind::listening: {
      std::vector<std::string> addresses;
      for (const ListeningSocket& socket : process_->listening_sockets()) {
        if (socket.port == 6060) addresses.push_back(socket.address);
      }
      // One socket for IPv6 and IPv4, or IPv4 alone on a host without IPv6.
      EXPECT_TRUE(addresses == std::vector<std::string>{"::"} ||
                  addresses == std::vector<std::string>{"0.0.0.0"})
          << fmt::format("{}", fmt::join(addresses, " "));
      auto r = send(6060, request("GET", "/healthz"));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "OK");
      break;
    }
    case TolvaranProcess::Bind::taken:
      EXPECT_TRUE(process_->wait_for_line(
          Stream::err,
          fmt::format("\"content\":\"listen tcp :6060: bind: {}\"", std::strerror(EADDRINUSE))))
          << process_->text(Stream::err);
      break;
    case TolvaranProcess::Bind::not_listening:
      ADD_FAILURE() << "neither listening at :6060 nor a bind failure; standard error:\n"
                    << process_->text(Stream::err);
  }
  ASSERT_NO_FATAL_FAILURE(call_api());
}

TEST_F(SideListeners, DevListenerServesRouteListHealthMetricsAndProfiling) {
  ASSERT_NO_FATAL_FAILURE(start_side([](std::uint16_t p) { return dev_block(p); }));
  EXPECT_TRUE(process_->wait_for_line(
      Stream::out, fmt::format("Starting dev http server at 127.0.0.1:{}", side_port())));

  for (const auto& [method, target] : {std::pair{"GET", "/"}, std::pair{"POST", "/nothing"}}) {
    SCOPED_TRACE(target);
    auto r = side(method, target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, kDefaultRouteList);
  }
  for (const char* method : {"GET", "POST", "DELETE", "PUT"}) {
    SCOPED_TRACE(method);
    auto r = side(method, "/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "OK");
  }

  ASSERT_NO_FATAL_FAILURE(call_api());
  auto metrics = side("GET", "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_EQ(metrics->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics->body.find("http_server_requests_code_total{"), std::string::npos);
  EXPECT_NE(metrics->body.find("/tolvaran/clue/add"), std::string::npos);

  auto index = side("GET", "/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->header("Content-Type"), "text/html; charset=utf-8");
  for (const char* name : {"threads", "cmdline", "profile", "symbol", "trace"}) {
    EXPECT_NE(index->body.find(fmt::format("<a href=\"{0}\">{0}</a>", name)), std::string::npos)
        << name;
  }
  auto threads = side("GET", "/debug/pprof/threads");
  ASSERT_TRUE(threads);
  EXPECT_TRUE(threads->body.starts_with("threads: ")) << threads->body;
  auto unknown = side("GET", "/debug/pprof/heap");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  auto cmdline = side("GET", "/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_EQ(cmdline->body, kBinary + std::string("\0-f\0tolvaran.yaml", 17));
  auto symbol = side("GET", "/debug/pprof/symbol");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->body, "num_symbols: 1\n");
}

TEST_F(SideListeners, SideListenersRedirectUncleanPathsAndTheBareProfilingPath) {
  ASSERT_NO_FATAL_FAILURE(start_side([](std::uint16_t p) { return dev_block(p); }));
  struct Case {
    const char* target;
    const char* location;
  };
  for (const Case& c : {Case{"/debug/pprof", "/debug/pprof/"},
                        Case{"/debug/pprof?seconds=1", "/debug/pprof/?seconds=1"},
                        Case{"//healthz", "/healthz"}, Case{"/x/../healthz", "/healthz"},
                        Case{"/debug/./pprof/cmdline", "/debug/pprof/cmdline"}}) {
    SCOPED_TRACE(c.target);
    auto r = side("GET", c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->header("Location"), c.location);
  }
}

TEST_F(SideListeners, SwitchedOffPathsAndAMovedHealthPathFallToTheRouteList) {
  ASSERT_NO_FATAL_FAILURE(start_side([](std::uint16_t p) {
    return dev_block(p, "  EnableMetrics: false\n  EnablePprof: false\n  HealthPath: /ready\n");
  }));
  const std::string list = "[\"/\",\"/ready\"]\n";
  for (const char* target :
       {"/", "/metrics", "/debug/pprof/", "/debug/pprof/cmdline", "/healthz"}) {
    SCOPED_TRACE(target);
    auto r = side("GET", target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, list);
  }
  auto ready = side("DELETE", "/ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->body, "OK");
}

TEST_F(SideListeners, ConflictingPathSettingsAreLeftOutWithAnErrorAndTheRestServed) {
  struct Case {
    const char* keys;
    const char* error;
    std::string list;
  };
  const std::string profiling =
      "\"/debug/pprof/\",\"/debug/pprof/cmdline\",\"/debug/pprof/profile\","
      "\"/debug/pprof/symbol\",\"/debug/pprof/trace\"";
  for (const Case& c : {
           Case{"  HealthPath: /\n", "HealthPath left out: route pattern \\\"/\\\" is already",
                "[\"/\",\"/metrics\"," + profiling + "]\n"},
           Case{"  HealthPath: \"\"\n", "HealthPath left out: route pattern must not be empty",
                "[\"/\",\"/metrics\"," + profiling + "]\n"},
           Case{"  MetricsPath: metrics\n",
                "MetricsPath left out: route pattern \\\"metrics\\\" must",
                "[\"/\",\"/healthz\"," + profiling + "]\n"},
           Case{"  MetricsPath: /debug/pprof/trace\n",
                "the profiling path /debug/pprof/trace left out",
                "[\"/\",\"/healthz\",\"/debug/pprof/trace\",\"/debug/pprof/\","
                "\"/debug/pprof/cmdline\",\"/debug/pprof/profile\",\"/debug/pprof/symbol\"]\n"},
       }) {
    SCOPED_TRACE(c.keys);
    ASSERT_NO_FATAL_FAILURE(start_side([&c](std::uint16_t p) { return dev_block(p, c.keys); }));
    EXPECT_TRUE(process_->wait_for_line(Stream::err, c.error)) << process_->text(Stream::err);
    auto r = side("GET", "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, c.list);
    ASSERT_NO_FATAL_FAILURE(call_api());
    process_.reset();
  }
}

TEST_F(SideListeners, ATakenPortIsAnErrorEntryAndTheApiServesOn) {
  for (const char* block : {"DevServer:\n  Host: 127.0.0.1\n  Port: {}\n",
                            "Prometheus:\n  Host: 127.0.0.1\n  Port: {}\n"}) {
    SCOPED_TRACE(block);
    hosting::testing::HeldPort held;
    ASSERT_NO_FATAL_FAILURE(start(fmt::format(fmt::runtime(block), held.port())));
    EXPECT_TRUE(process_->wait_for_line(
        Stream::err, fmt::format("listen tcp 127.0.0.1:{}: bind: ", held.port())))
        << process_->text(Stream::err);
    ASSERT_NO_FATAL_FAILURE(call_api());
    process_.reset();
  }
}

// The limit a shell or a service manager usually sets is far below what
// the system allows the process.
TEST_F(SideListeners, TheOpenFileLimitIsRaisedToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit lowered = own;
  lowered.rlim_cur = std::min<rlim_t>(own.rlim_max / 2, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{own};
  ASSERT_NO_FATAL_FAILURE(start(""));
  rlimit child{};
  ASSERT_EQ(prlimit(process_->pid(), RLIMIT_NOFILE, nullptr, &child), 0);
  EXPECT_EQ(child.rlim_max, own.rlim_max);
  EXPECT_EQ(child.rlim_cur, own.rlim_max);
}

// Clients that connect to a side listener and send nothing hold only so
// many of the process's descriptors: the ones beyond the cap are closed at
// accept, and the API accepts on. The process is left little more room
// than the cap needs, so without one the side listener would take it all.
TEST_F(SideListeners, IdleClientsOfASideListenerLeaveTheApiItsDescriptors) {
  constexpr std::size_t kCap = 256;
  constexpr std::size_t kBeyond = 100;
  for (const char* block : {"DevServer:\n  Host: 127.0.0.1\n  Port: {}\n",
                            "Prometheus:\n  Host: 127.0.0.1\n  Port: {}\n"}) {
    SCOPED_TRACE(block);
    ASSERT_NO_FATAL_FAILURE(
        start_side([block](std::uint16_t p) { return fmt::format(fmt::runtime(block), p); }));
    rlim_t room = open_descriptors(process_->pid()) + kCap + 48;
    rlimit limit{room, room};
    ASSERT_EQ(prlimit(process_->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<RawClient> idle;
    for (std::size_t i = 0; i < kCap + kBeyond; ++i) {
      idle.emplace_back(side_port());
      ASSERT_TRUE(idle.back().connected()) << i;
    }
    // One acceptor takes them in the order they connected: once the last
    // is closed, every one has been taken or closed.
    EXPECT_TRUE(idle.back().wait_closed());
    std::size_t closed = 0;
    for (std::size_t i = 0; i < idle.size(); ++i) {
      if (idle[i].wait_closed(std::chrono::milliseconds(i < kCap ? 2 : 100))) {
        ++closed;
        EXPECT_GE(i, kCap);
      }
    }
    EXPECT_EQ(closed, kBeyond);

    ASSERT_NO_FATAL_FAILURE(call_api());
    idle.front().send(request("GET", "/metrics"));
    auto r = idle.front().read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    process_.reset();
  }
}

// Both at once: exactly one takes the profile, the other is told why not.
TEST_F(SideListeners, OneCpuProfileAtATime) {
  ASSERT_NO_FATAL_FAILURE(start_side([](std::uint16_t p) { return dev_block(p); }));
  RawClient first(side_port()), second(side_port());
  first.send(request("GET", "/debug/pprof/profile?seconds=2"));
  second.send(request("GET", "/debug/pprof/profile?seconds=2"));
  auto a = first.read_response(), b = second.read_response();
  ASSERT_TRUE(a && b);
  if (a->status != 200) std::swap(a, b);
  ASSERT_EQ(a->status, 200);
  EXPECT_EQ(a->header("Content-Type"), "application/octet-stream");
  // gperftools' header: five machine words 0, 3 (header words), 0 (format
  // version), the sampling period in microseconds, 0.
  ASSERT_GE(a->body.size(), 5 * sizeof(std::uintptr_t));
  std::uintptr_t head[5];
  std::memcpy(head, a->body.data(), sizeof head);
  EXPECT_EQ(head[0], 0u);
  EXPECT_EQ(head[1], 3u);
  EXPECT_EQ(head[2], 0u);
  EXPECT_GT(head[3], 0u);
  EXPECT_EQ(head[4], 0u);
  EXPECT_EQ(b->status, 500);
  EXPECT_NE(b->body.find("another CPU profile is being taken"), std::string::npos) << b->body;
}

// A client that asks for a long window and goes away ends it: the next
// request gets its profile or trace instead of "another ... is being taken"
// until the long window would have run out. Both side listeners serve both.
TEST_F(SideListeners, AWindowEndsWhenItsClientGoesAway) {
  for (const char* block : {"DevServer:\n  Host: 127.0.0.1\n  Port: {}\n",
                            "Prometheus:\n  Host: 127.0.0.1\n  Port: {}\n"}) {
    SCOPED_TRACE(block);
    ASSERT_NO_FATAL_FAILURE(
        start_side([block](std::uint16_t p) { return fmt::format(fmt::runtime(block), p); }));
    for (const char* path : {"/debug/pprof/profile", "/debug/pprof/trace"}) {
      SCOPED_TRACE(path);
      const std::string busy = std::string(path) == "/debug/pprof/profile"
                                   ? "another CPU profile is being taken"
                                   : "another trace is being taken";
      {
        RawClient leaving(side_port());
        leaving.send(request("GET", std::string(path) + "?seconds=3600"));
        // Its window is open once another request is turned away.
        std::optional<RawResponse> refused;
        for (int i = 0; i < 200; ++i) {
          refused = side("GET", std::string(path) + "?seconds=1");
          if (refused && refused->status == 500) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(refused);
        ASSERT_EQ(refused->status, 500);
        EXPECT_NE(refused->body.find(busy), std::string::npos) << refused->body;
      }  // the client closes its connection without waiting for the reply
      std::optional<RawResponse> next;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20 * kSlowdown);
      do {
        next = side("GET", std::string(path) + "?seconds=1");
      } while (next && next->status == 500 && std::chrono::steady_clock::now() < until);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->status, 200) << next->body;
    }
    process_.reset();
  }
}

TEST_F(SideListeners, TraceHoldsTheRequestsServedDuringItsWindow) {
  ASSERT_NO_FATAL_FAILURE(start_side([](std::uint16_t p) { return dev_block(p); }));
  RawClient tracer(side_port());
  tracer.send(request("GET", "/debug/pprof/trace?seconds=1"));
  // Requests until the trace comes back; those that end inside the window
  // must be in it.
  std::optional<RawResponse> trace;
  for (int i = 0; i < 200 && !trace; ++i) {
    ASSERT_NO_FATAL_FAILURE(call_api());
    trace = tracer.read_response(false, std::chrono::milliseconds(20));
  }
  if (!trace) trace = tracer.read_response();
  ASSERT_TRUE(trace);
  ASSERT_EQ(trace->status, 200);
  EXPECT_EQ(trace->header("Content-Type"), "application/json");
  boost::json::value doc = boost::json::parse(trace->body);
  int requests = 0;
  for (const auto& event : doc.at("traceEvents").as_array()) {
    if (event.at("ph").as_string() != "X") continue;
    ++requests;
    EXPECT_EQ(event.at("name").as_string(), "POST /tolvaran/clue/add");
    EXPECT_EQ(event.at("args").at("status").as_int64(), 400);
    EXPECT_GE(event.at("ts").to_number<double>(), 0.0);
  }
  EXPECT_GT(requests, 0) << trace->body;
}

TEST_F(SideListeners, MetricsListenerServesTheDefaultTable) {
  ASSERT_NO_FATAL_FAILURE(start_side([](std::uint16_t p) {
    return fmt::format("Prometheus:\n  Host: 127.0.0.1\n  Port: {}\n", p);
  }));
  EXPECT_TRUE(process_->wait_for_line(
      Stream::out,
      fmt::format("\"content\":\"Starting prometheus agent at 127.0.0.1:{}\"", side_port())));
  ASSERT_NO_FATAL_FAILURE(call_api());

  auto metrics = side("GET", "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_NE(metrics->body.find("http_server_requests_code_total{"), std::string::npos);

  auto missing = side("GET", "/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
  auto bare = side("GET", "/debug/pprof");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 301);
  EXPECT_EQ(bare->header("Location"), "/debug/pprof/");

  auto vars = side("GET", "/debug/vars");
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->header("Content-Type"), "application/json; charset=utf-8");
  boost::json::value doc = boost::json::parse(vars->body);
  EXPECT_EQ(doc.at("cmdline"), (boost::json::array{kBinary, "-f", "tolvaran.yaml"}));
  EXPECT_GT(doc.at("memstats").at("resident_memory_bytes").to_number<double>(), 0.0);
  // The heap figures are the allocator's in use (jemalloc in the service
  // binary), not those of heaps nobody allocates from. A sanitizer build
  // runs on the sanitizer's own allocator, whose figures neither reports.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_GT(doc.at("memstats").at("heap_in_use_bytes").to_number<double>(), 256.0 * 1024);
#endif

  // Loopback is local: both pages answer, with what the process did.
  auto requests = side("GET", "/debug/requests");
  ASSERT_TRUE(requests);
  EXPECT_EQ(requests->status, 200);
  EXPECT_NE(requests->body.find("<td>400</td>"), std::string::npos) << requests->body;
  auto events = side("GET", "/debug/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 200);
  EXPECT_NE(events->body.find("Starting prometheus agent at"), std::string::npos);
}

TEST_F(SideListeners, AMetricsPathTheTableRefusesIsALoggedFailureAndNoListener) {
  for (const char* path : {"/debug/vars", "/debug/pprof/", "\"\""}) {
    SCOPED_TRACE(path);
    // The port is never bound: the path is refused first.
    ASSERT_NO_FATAL_FAILURE(start(fmt::format(
        "Prometheus:\n  Host: 127.0.0.1\n  Port: {}\n  Path: {}\n", free_port(), path)));
    auto entry = process_->wait_for_line(Stream::err, "metrics path: route pattern");
    ASSERT_TRUE(entry) << process_->text(Stream::err);
    // The entry carries the stack of the failure (frames, one per line).
    EXPECT_NE(entry->find("\\n 0# "), std::string::npos) << *entry;
    EXPECT_EQ(process_->text(Stream::out).find("Starting prometheus agent"), std::string::npos);
    EXPECT_EQ(process_->listening_ports(), std::vector<std::uint16_t>{main_port_});
    process_.reset();
  }
}

}  // namespace
}  // namespace tolvaran::e2e
