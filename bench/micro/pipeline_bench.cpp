// The request pipeline's own cost: one route's pipeline as the server builds
// it, driven in memory (no socket) with the benchmark's ClueAddReq, its
// handler reading the body and answering like the service's handlers. Each
// variant switches one stage on (or all, or none), so the difference to
// "none" is what that stage costs a request in user space, and "allocs" is
// the heap allocations per request (operator new and aligned_alloc, counted
// in this binary).
// The access entries go to a logger that formats them and drops the lines.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "hosting/http/async.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/logging/logger.h"
#include "hosting/metrics/request_metrics.h"
#include "hosting/overload/load_shedder.h"
#include "hosting/pipeline/pipeline_builder.h"
#include "hosting/pipeline/pipeline_environment.h"
#include "hosting/settings/settings.h"
#include "hosting/statistics/request_statistics.h"

// glibc's own entry points: the compiler does not pair them with new and
// delete as it does malloc and free.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {

std::atomic<long> g_allocs{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }

// Asio takes the coroutine frames that its per-thread cache cannot serve
// from aligned_alloc: counted too.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

namespace {

using namespace hosting;
namespace asio = boost::asio;

class NullWriter final : public logging::LogWriter {
 public:
  Status write(std::string_view) override { return std::nullopt; }
  Status close() override { return std::nullopt; }
};

logging::Logger& null_logger() {
  static logging::Logger* logger = [] {
    auto* l = new logging::Logger();
    auto w = std::make_shared<NullWriter>();
    auto o = std::make_shared<logging::LogOutputs>();
    o->info = o->error = o->severe = o->slow = o->stat = w;
    o->stack = std::make_shared<logging::StackThrottle>(w, std::chrono::milliseconds(0));
    l->install(o);
    return l;
  }();
  return *logger;
}

constexpr std::string_view kBody =
    R"({"cluesSource":"a","clueName":"b","summary":"c","followUpTime":1,"types":2,"user":["x"]})";

// The connection's body: Beast completes even a read that finds the bytes
// already buffered through the event loop, so each read gives the thread
// back once.
class ConnectionLikeBody final : public http::BodyReader {
 public:
  http::Task<Result<std::size_t>> read(std::span<char> buffer) override {
    co_await http::yield();
    co_return co_await data_.read(buffer);
  }

 private:
  http::MemoryBodyReader data_{std::string(kBody)};
};

http::Request make_request() {
  http::Request r;
  r.method = "POST";
  r.target = "/tolvaran/clue/add";
  r.path = r.target;
  r.headers.add("Host", "127.0.0.1:28885");
  r.headers.add("Content-Type", "application/json");
  r.headers.add("Base_user_id", "1");
  r.headers.add("Content-Length", std::to_string(kBody.size()));
  r.content_length = kBody.size();
  r.body = std::make_shared<ConnectionLikeBody>();
  r.remote_addr = "127.0.0.1:40000";
  return r;
}

// Reads the body and answers 200 with a JSON null, as the service does.
http::Task<void> handler(http::ResponseWriter& w, http::Request& r) {
  auto body = co_await http::read_all(*r.body, 8 << 20);
  benchmark::DoNotOptimize(body);
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.write("null");
}

settings::ServerSettings settings_with(std::string_view only) {
  settings::ServerSettings s;
  s.Name = "bench";
  s.MaxConns = 10000;
  s.MaxBytes = 1048576;
  s.Timeout = 3000;
  s.CpuThreshold = 900;
  auto& m = s.Middlewares;
  const bool all = only == "all";
  m.Trace = all || only == "Trace";
  m.Log = all || only == "Log";
  m.Prometheus = all || only == "Prometheus";
  m.MaxConns = all || only == "MaxConns";
  m.Breaker = all || only == "Breaker";
  m.Shedding = all || only == "Shedding";
  m.Timeout = all || only == "Timeout";
  m.Recover = all || only == "Recover";
  m.Metrics = all || only == "Metrics";
  m.MaxBytes = all || only == "MaxBytes";
  m.Gunzip = all || only == "Gunzip";
  return s;
}

// Requests are served by kConnections tasks at once, as a server thread
// serves its share of the load's keep-alive connections: what one request
// leaves queued (completions, the end of a deadline worker) runs between the
// others' steps, and the event loop's poll for readiness is shared by all.
constexpr int kConnections = 16;
constexpr int kBatch = 1024;

// Shared by the benchmark's tasks; each holds it, so it outlives the last.
struct Load {
  explicit Load(asio::any_io_executor executor) : watchdog(std::move(executor)) {}

  const http::Handler* pipeline = nullptr;
  int tickets = 0;    // requests still to start in this batch
  int in_flight = 0;  // connections serving a request
  bool stop = false;
  http::Event batch_done;
  std::vector<std::unique_ptr<http::Event>> wake{kConnections};  // parked connections
  // Each connection keeps a watchdog timer due within the read or write
  // time-out, so a request's deadline is never the event loop's earliest
  // timer; this one stands in for them.
  asio::steady_timer watchdog;
};

http::Task<void> connection(std::shared_ptr<Load> load, int id) {
  http::BufferedResponseWriter w;
  for (;;) {
    while (load->tickets > 0) {
      --load->tickets;
      ++load->in_flight;
      http::Request r = make_request();
      co_await (*load->pipeline)(w, r);
      benchmark::DoNotOptimize(w.body());
      w.reset();
      --load->in_flight;
      // The reply's write and the next request's read each complete
      // through the event loop.
      co_await http::yield();
    }
    if (load->in_flight == 0) load->batch_done.set();
    if (load->stop) co_return;
    load->wake[id] = std::make_unique<http::Event>();
    co_await load->wake[id]->wait_until(std::nullopt);
  }
}

http::Task<void> watchdog(std::shared_ptr<Load> load) {
  while (!load->stop) {
    load->watchdog.expires_after(std::chrono::milliseconds(500));
    co_await load->watchdog.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Runs state's iterations in batches; returns once every task has ended.
http::Task<void> serve(benchmark::State& state, const http::Handler& pipeline) {
  auto executor = co_await asio::this_coro::executor;
  auto load = std::make_shared<Load>(executor);
  load->pipeline = &pipeline;
  asio::co_spawn(executor, watchdog(load), asio::detached);
  for (int i = 0; i < kConnections; ++i) {
    load->wake[i] = std::make_unique<http::Event>();
    asio::co_spawn(executor, connection(load, i), asio::detached);
  }
  co_await http::yield();  // every connection parks
  const long allocs_before = g_allocs.load(std::memory_order_relaxed);
  while (state.KeepRunningBatch(kBatch)) {
    load->tickets = kBatch;
    std::destroy_at(&load->batch_done);
    std::construct_at(&load->batch_done);
    for (auto& e : load->wake) e->set();
    co_await load->batch_done.wait_until(std::nullopt);
  }
  const long allocs = g_allocs.load(std::memory_order_relaxed) - allocs_before;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  load->stop = true;
  load->watchdog.cancel();
  for (auto& e : load->wake) e->set();
}

void run(benchmark::State& state, std::string_view only) {
  static metrics::RecordingSwitch recording;
  static metrics::RequestMetrics metrics(recording);
  static statistics::RequestStatistics stats("bench");
  static overload::LoadShedder shedder(
      900, {.clock = overload::monotonic_now, .cpu_usage = {}, .logger = &null_logger()});
  const settings::ServerSettings s = settings_with(only);
  http::Handler pipeline = pipeline::build_pipeline(
      "POST", "/tolvaran/clue/add", handler, s, stats, &shedder,
      pipeline::PipelineEnvironment::process().with_logger(null_logger()).with_metrics(metrics));
  http::run_blocking(serve(state, pipeline));
}

#define STAGE_BENCH(name)                                                 \
  void BM_Pipeline_##name(benchmark::State& state) { run(state, #name); } \
  BENCHMARK(BM_Pipeline_##name)

STAGE_BENCH(none);
STAGE_BENCH(all);
STAGE_BENCH(Trace);
STAGE_BENCH(Log);
STAGE_BENCH(Prometheus);
STAGE_BENCH(MaxConns);
STAGE_BENCH(Breaker);
STAGE_BENCH(Shedding);
STAGE_BENCH(Timeout);
STAGE_BENCH(Recover);
STAGE_BENCH(Metrics);
STAGE_BENCH(MaxBytes);
STAGE_BENCH(Gunzip);

}  // namespace
