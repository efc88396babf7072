#include "hosting/pipeline/request_metrics_stage.h"

#include <chrono>
#include <optional>

#include "hosting/pipeline/status_recording_writer.h"

namespace hosting::pipeline {

RequestMetricsStage::RequestMetricsStage(metrics::RequestMetrics& metrics, std::string path,
                                         std::string method, http::Handler next)
    : route_(std::make_unique<metrics::RouteMetrics>(metrics, std::move(path), std::move(method))),
      next_(std::move(next)) {}

http::Task<void> RequestMetricsStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  const auto start = std::chrono::steady_clock::now();
  std::optional<StatusRecordingWriter> own;
  StatusRecordingWriter& status = status_writer_for(w, own);
  try {
    co_await next_(status, r);
  } catch (...) {
    route_->record(std::chrono::steady_clock::now() - start, status.status());
    throw;
  }
  route_->record(std::chrono::steady_clock::now() - start, status.status());
}

}  // namespace hosting::pipeline
