#pragma once

#include <memory>

#include "hosting/logging/log_writer.h"
#include "hosting/logging/stack_throttle.h"

namespace hosting::logging {

// The six outputs entries are routed to. In console mode info and stat go to
// standard output and the rest to standard error; in the file modes each goes
// to its log file, and the stack output shares the error output's file.
struct LogOutputs {
  std::shared_ptr<LogWriter> info;
  std::shared_ptr<LogWriter> error;
  std::shared_ptr<LogWriter> severe;
  std::shared_ptr<LogWriter> slow;
  std::shared_ptr<LogWriter> stat;
  std::shared_ptr<StackThrottle> stack;

  // Closes info, error, severe, slow and stat in that order and stops at the
  // first failure, returning it.
  Status close();
};

// Console outputs; their stack throttle lets every stack entry pass.
std::shared_ptr<LogOutputs> make_console_outputs();

}  // namespace hosting::logging
