#pragma once

#include "hosting/common/periodic_scheduler.h"

namespace hosting::statistics {

// The one thread on which the process's periodic background tasks run (the
// resource usage task, the request and shedding statistics tasks). A task's
// failure is written as a stack entry through the process logger and its
// ticker goes on. Never destroyed: the tasks run until the process ends.
PeriodicScheduler& background_scheduler();

}  // namespace hosting::statistics
