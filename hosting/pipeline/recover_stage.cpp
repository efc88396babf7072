#include "hosting/pipeline/recover_stage.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "hosting/logging/stack_trace.h"
#include "hosting/logging/thrown/thrown_stack.h"
#include "hosting/pipeline/request_log.h"

namespace hosting::pipeline {

http::Task<void> RecoverStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string failure;
  std::exception_ptr thrown;
  try {
    co_await next_(w, r);
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
    thrown = std::current_exception();
  } catch (...) {
    failure = "unknown failure (not a std::exception)";
    thrown = std::current_exception();
  }
  // The thrower's stack names the failing code; the guard's own, the fall
  // back, shows only how the request reached this stage.
  auto stack = logging::thrown_stack(thrown);
  if (!stack) stack = logging::current_stack();
  log_request_error(*logger_, r, fmt::format("{}\n{}", failure, *stack));
  w.write_header(500);
}

}  // namespace hosting::pipeline
