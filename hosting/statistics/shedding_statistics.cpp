#include "hosting/statistics/shedding_statistics.h"

#include <mutex>

namespace hosting::statistics {

SheddingStatistics& shedding_statistics() {
  static std::mutex mu;
  static SheddingStatistics* instance = nullptr;
  std::lock_guard lock(mu);
  if (instance == nullptr) {
    // Lives for the whole process: its per-minute line never ends.
    instance = new SheddingStatistics("api");
  }
  return *instance;
}

}  // namespace hosting::statistics
