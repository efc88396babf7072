// The per-request cost of the overload stages' algorithms: one admission
// and one mark on state shared by every thread, as all requests of one
// route (token pool, breaker) or of one server (shedder) share it. Run with
// 1 and 8 threads; "Time" is wall time per request on each thread.
//
// The three together should stay well under 5 % of a request's CPU in the
// load benchmark (bench/load/load.sh), i.e. a few hundred nanoseconds.
#include <benchmark/benchmark.h>

#include "hosting/overload/adaptive_breaker.h"
#include "hosting/overload/load_shedder.h"
#include "hosting/overload/token_pool.h"

namespace {

using namespace hosting::overload;

void BM_TokenPoolTakeAndGiveBack(benchmark::State& state) {
  static TokenPool pool(10000);
  for (auto _ : state) {
    bool taken = pool.try_take();
    benchmark::DoNotOptimize(taken);
    if (taken) pool.give_back();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenPoolTakeAndGiveBack)->Threads(1)->Threads(8)->UseRealTime();

// All successes: the ratio stays below 0, so every admission is one visit
// of the 40 buckets and no draw, the common case of a healthy route.
void BM_AdaptiveBreakerAdmitAndMark(benchmark::State& state) {
  static AdaptiveBreaker breaker;
  for (auto _ : state) {
    auto ticket = breaker.admit();
    benchmark::DoNotOptimize(ticket);
    if (ticket) ticket->markSuccess();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdaptiveBreakerAdmitAndMark)->Threads(1)->Threads(8)->UseRealTime();

// Half failures: the ratio is positive, so admissions also draw under the
// breaker's lock; the route of a failing dependency.
void BM_AdaptiveBreakerFailingRoute(benchmark::State& state) {
  static AdaptiveBreaker breaker;
  bool fail = state.thread_index() % 2 == 0;
  for (auto _ : state) {
    auto ticket = breaker.admit();
    benchmark::DoNotOptimize(ticket);
    if (ticket) {
      if (fail) {
        ticket->markFailure();
      } else {
        ticket->markSuccess();
      }
    }
    fail = !fail;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdaptiveBreakerFailingRoute)->Threads(1)->Threads(8)->UseRealTime();

// The CPU figure is 0, as in the service: admission is one comparison, one
// flag test and one atomic add; a success also records into both windows.
void BM_LoadShedderAdmitAndMark(benchmark::State& state) {
  static LoadShedder shedder(900);
  for (auto _ : state) {
    auto ticket = shedder.admit();
    benchmark::DoNotOptimize(ticket);
    if (ticket) ticket->markSuccess();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadShedderAdmitAndMark)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
