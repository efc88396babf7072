/*
 * Creates the shared periodic scheduler once, on the first call, with a handler that logs each
 * task failure as a stack entry.
 */
#include "hosting/statistics/background_scheduler.h"

#include <string_view>

#include "hosting/logging/logger.h"

namespace hosting::statistics {

PeriodicScheduler& background_scheduler() {
  static auto* scheduler =
      new PeriodicScheduler([](std::string_view what) { logging::stack(what); });
  return *scheduler;
}

}  // namespace hosting::statistics
