// Recording cost of the per-minute request statistics under concurrent
// request threads, against one shared lock and list as a reference, and the
// once-a-minute report computation.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "hosting/common/periodic_scheduler.h"
#include "hosting/statistics/request_statistics.h"
#include "hosting/statistics/statistics_report.h"

namespace {

using hosting::PeriodicScheduler;
using hosting::statistics::RecordedMinute;
using hosting::statistics::RequestStatistics;

// Taken out now and then by the first thread, as the minute task would, so
// memory stays flat. Every thread records a fixed count, so the reported time
// per iteration falls with the thread count only when recording scales.
constexpr std::int64_t kTakeEvery = 1 << 16;

std::unique_ptr<PeriodicScheduler> scheduler = PeriodicScheduler::manual();
RequestStatistics* shared_stats = nullptr;

void BM_RecordDuration(benchmark::State& state) {
  if (state.thread_index() == 0) {
    RequestStatistics::Options o;
    o.scheduler = scheduler.get();
    shared_stats = new RequestStatistics("bench", o);
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    shared_stats->RecordDuration(std::chrono::nanoseconds(++i));
    if (state.thread_index() == 0 && i % kTakeEvery == 0) {
      benchmark::DoNotOptimize(shared_stats->take());
    }
  }
  if (state.thread_index() == 0) {
    delete shared_stats;
    shared_stats = nullptr;
  }
}
BENCHMARK(BM_RecordDuration)->ThreadRange(1, 8)->UseRealTime()->Iterations(2000000);

// One lock and one list for all threads.
struct SingleLock {
  std::mutex mu;
  RecordedMinute current;
  void record(std::int64_t d) {
    std::lock_guard lock(mu);
    current.durations.push_back(d);
    current.total += d;
  }
  RecordedMinute take() {
    std::lock_guard lock(mu);
    return std::exchange(current, {});
  }
};
SingleLock* single = nullptr;

void BM_RecordDurationSingleLock(benchmark::State& state) {
  if (state.thread_index() == 0) single = new SingleLock;
  std::int64_t i = 0;
  for (auto _ : state) {
    single->record(++i);
    if (state.thread_index() == 0 && i % kTakeEvery == 0) benchmark::DoNotOptimize(single->take());
  }
  if (state.thread_index() == 0) {
    delete single;
    single = nullptr;
  }
}
BENCHMARK(BM_RecordDurationSingleLock)->ThreadRange(1, 8)->UseRealTime()->Iterations(2000000);

void BM_ComputeReport(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::lognormal_distribution<double> ms(1.0, 1.0);
  RecordedMinute minute;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const auto d = static_cast<std::int64_t>(ms(rng) * 1e6);
    minute.durations.push_back(d);
    minute.total += d;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(hosting::statistics::compute_report("bench", 1, minute, 0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComputeReport)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
