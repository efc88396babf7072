#include "hosting/logging/stack_trace.h"

#include <boost/stacktrace.hpp>

namespace hosting::logging {

std::string current_stack() {
  return boost::stacktrace::to_string(
      boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)));
}

}  // namespace hosting::logging
