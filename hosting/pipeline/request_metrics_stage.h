#pragma once

#include <memory>
#include <string>

#include "hosting/http/handler.h"
#include "hosting/metrics/request_metrics.h"

namespace hosting::pipeline {

// Observes each request's duration (whole milliseconds) and counts its
// final status under the route's path pattern and method, also when an
// uncaught failure passes through. Records nothing while the process-wide
// recording switch is off.
//
// Thread safety: one instance serves all requests of its route at once.
class RequestMetricsStage {
 public:
  RequestMetricsStage(metrics::RequestMetrics& metrics, std::string path, std::string method,
                      http::Handler next);

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::unique_ptr<metrics::RouteMetrics> route_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
