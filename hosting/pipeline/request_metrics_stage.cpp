/*
 * Times each request from before the inner handler starts until it returns or throws. The elapsed
 * time and final status then go to both the route's metrics and its journal. The status comes from
 * a shared status-recording writer, so it is the last one any inner stage wrote.
 */
#include "hosting/pipeline/request_metrics_stage.h"

#include <chrono>
#include <optional>

#include "hosting/pipeline/status_recording_writer.h"

namespace hosting::pipeline {

RequestMetricsStage::RequestMetricsStage(metrics::RequestMetrics& metrics,
                                         profiling::RequestJournal& journal, std::string path,
                                         std::string method, http::Handler next)
    : route_(std::make_unique<metrics::RouteMetrics>(metrics, path, method)),
      journal_(journal.route(path, method)),
      next_(std::move(next)) {}

void RequestMetricsStage::record(std::chrono::steady_clock::time_point start, int status) const {
  auto elapsed = std::chrono::steady_clock::now() - start;
  route_->record(elapsed, status);
  journal_.record(start, elapsed, status);
}

http::Task<void> RequestMetricsStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  const auto start = std::chrono::steady_clock::now();
  std::optional<StatusRecordingWriter> own;
  StatusRecordingWriter& status = status_writer_for(w, own);
  try {
    co_await next_(status, r);
  } catch (...) {
    // A failure is recorded with the status seen so far (200 if none was written) and is then
    // rethrown to the outer stages.
    record(start, status.status());
    throw;
  }
  record(start, status.status());
}

}  // namespace hosting::pipeline
