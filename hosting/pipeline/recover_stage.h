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
// The stack is the one recorded where the failure was thrown (C++ has
// unwound those frames by the time the guard sees the exception); the
// guard's own stack stands in when the throw was not recorded.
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
