#pragma once

#include <cstdint>

#include "hosting/http/handler.h"

namespace hosting::logging {
class Logger;
}  // namespace hosting::logging

namespace hosting::pipeline {

// Refuses a request whose declared body length is above the limit with 413
// and a request error entry, before anything reads the body. A body of
// unknown length (chunked) passes; its size is the reader's business.
//
// Thread safety: one instance serves all requests of its route at once.
class BodySizeStage {
 public:
  BodySizeStage(std::int64_t limit, logging::Logger& logger, http::Handler next)
      : limit_(limit), logger_(&logger), next_(std::move(next)) {}

  // An admitted request goes straight on to the next stage's task: the
  // stage adds no coroutine of its own to it.
  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::int64_t limit_;  // above 0
  logging::Logger* logger_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
