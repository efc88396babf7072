/*
 * Writes the per-minute load-shedding stat entry for a SheddingStatistics and builds the
 * process-wide instance. shedding_statistics() creates the instance once, under a function-local
 * mutex, and starts its ticker on the background scheduler. Each tick calls take() before looking
 * at the log level, which zeroes the counters, and then formats them with shedding_line.
 */
#include "hosting/statistics/shedding_statistics.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "hosting/logging/logger.h"
#include "hosting/statistics/background_scheduler.h"
#include "hosting/statistics/cpu_usage.h"

namespace hosting::statistics {

std::string shedding_line(const std::string& name, std::int64_t cpu, const SheddingCounts& counts) {
  // For example, counts {total 10, pass 10, drop 0} give "shedding_stat ... drop: 0", while drop 3
  // switches the tag to "shedding_stat_drop ... drop: 3".
  if (counts.drop == 0) {
    return fmt::format("({}) shedding_stat [1m], cpu: {}, total: {}, pass: {}, drop: 0", name, cpu,
                       counts.total, counts.pass);
  }
  return fmt::format("({}) shedding_stat_drop [1m], cpu: {}, total: {}, pass: {}, drop: {}", name,
                     cpu, counts.total, counts.pass, counts.drop);
}

PeriodicScheduler::Handle start_shedding_task(SheddingStatistics& statistics,
                                              PeriodicScheduler& scheduler,
                                              logging::Logger& logger) {
  // The lambda holds `statistics` and `logger` by reference, so both must outlive the returned
  // handle.
  return scheduler.every(std::chrono::seconds(60), [&statistics, &logger] {
    const SheddingCounts counts = statistics.take();
    if (logger.enabled(logging::EntryKind::stat)) {
      logger.stat(shedding_line(statistics.name(), cpu_usage(), counts));
    }
  });
}

SheddingStatistics& shedding_statistics() {
  static std::mutex mu;
  static SheddingStatistics* instance = nullptr;
  std::lock_guard lock(mu);
  if (instance == nullptr) {
    // Lives for the whole process: its per-minute line never ends.
    instance = new SheddingStatistics("api");
    start_shedding_task(*instance, background_scheduler(), logging::process_logger()).release();
  }
  return *instance;
}

}  // namespace hosting::statistics
