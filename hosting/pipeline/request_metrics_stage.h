#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "hosting/http/handler.h"
#include "hosting/metrics/request_metrics.h"
#include "hosting/profiling/request_journal.h"

namespace hosting::pipeline {

// Observes each request's duration (whole milliseconds) and counts its
// final status under the route's path pattern and method, also when an
// uncaught failure passes through. Records nothing while the process-wide
// recording switch is off. The same request goes to the route's journal in
// `journal`, which keeps it only while a debug page or a trace looks at
// requests.
//
// Thread safety: one instance serves all requests of its route at once.
class RequestMetricsStage {
 public:
  RequestMetricsStage(metrics::RequestMetrics& metrics, profiling::RequestJournal& journal,
                      std::string path, std::string method, http::Handler next);

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  void record(std::chrono::steady_clock::time_point start, int status) const;

  std::unique_ptr<metrics::RouteMetrics> route_;
  profiling::RouteJournal& journal_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
