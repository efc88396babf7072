#include "hosting/pipeline/recover_stage.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "hosting/logging/stack_trace.h"
#include "hosting/pipeline/request_log.h"

namespace hosting::pipeline {

http::Task<void> RecoverStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string failure;
  try {
    co_await next_(w, r);
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure (not a std::exception)";
  }
  log_request_error(*logger_, r, fmt::format("{}\n{}", failure, logging::current_stack()));
  w.write_header(500);
}

}  // namespace hosting::pipeline
