#pragma once

#include <memory>

#include "hosting/http/handler.h"
#include "hosting/logging/logger.h"
#include "hosting/overload/adaptive_breaker.h"
#include "hosting/statistics/request_statistics.h"

namespace hosting::pipeline {

// Throttles a route whose recent requests failed, through the route's own
// AdaptiveBreaker. A refused request is a drop for the request statistics,
// gets an "[http] dropped" entry without trace fields and 503 with an empty
// body. An admitted request is a failure when its final status is 500 or
// above, a success otherwise; a failure passing through is judged by the
// status written so far.
//
// Thread safety: one instance serves all requests of its route at once.
class BreakerStage {
 public:
  BreakerStage(statistics::RequestStatistics& statistics, logging::Logger& logger,
               http::Handler next, overload::AdaptiveBreaker::Options options = {});

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::unique_ptr<overload::AdaptiveBreaker> breaker_;
  statistics::RequestStatistics* statistics_;
  logging::Logger* logger_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
