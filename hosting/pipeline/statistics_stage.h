#pragma once

#include "hosting/http/handler.h"
#include "hosting/statistics/request_statistics.h"

namespace hosting::pipeline {

// The statistics stage: feeds every request that reaches it, whatever its
// reply and also when an uncaught failure passes through, into the server's
// per-minute request statistics.
//
// Thread safety: one instance serves all requests of its route at once.
class StatMetricsStage {
 public:
  StatMetricsStage(statistics::RequestStatistics& statistics, http::Handler next)
      : statistics_(&statistics), next_(std::move(next)) {}

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  statistics::RequestStatistics* statistics_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
