#include "hosting/logging/stack_trace.h"

// One symbol-resolution state for the whole process instead of one per
// thread: each state loads the binary's debug information on first use.
// The state is not safe for concurrent use, hence the lock below.
#define BOOST_STACKTRACE_BACKTRACE_FORCE_STATIC 1
#include <boost/stacktrace.hpp>
#include <mutex>

namespace hosting::logging {
namespace {

std::mutex& resolver_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string current_stack() {
  boost::stacktrace::stacktrace frames(1, static_cast<std::size_t>(-1));
  std::lock_guard<std::mutex> hold(resolver_lock());
  return boost::stacktrace::to_string(frames);
}

void preload_stack_symbols() { (void)current_stack(); }

}  // namespace hosting::logging
