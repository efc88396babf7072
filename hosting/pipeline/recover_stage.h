#pragma once

#include "hosting/http/handler.h"

namespace hosting::logging {
class Logger;
}  // namespace hosting::logging

namespace hosting::pipeline {

// The failure guard: an uncaught failure (exception) of the inner part
// stops here, is written as a request error entry with its text and a
// stack, and becomes status 500 with an empty body.
//
// The stack is the one at the guard: C++ unwinds the failing frames before
// the guard sees the exception, and the thrower's stack is not kept.
// Thread safety: one instance serves all requests of its route at once.
class RecoverStage {
 public:
  RecoverStage(logging::Logger& logger, http::Handler next)
      : logger_(&logger), next_(std::move(next)) {}

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  logging::Logger* logger_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
