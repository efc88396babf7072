/*
 * Measures the time spent in the inner handler and records it in the server's RequestStatistics.
 * It records on a normal return and also before rethrowing a failure.
 */
#include "hosting/pipeline/statistics_stage.h"

#include <chrono>

namespace hosting::pipeline {

http::Task<void> StatMetricsStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  const auto start = std::chrono::steady_clock::now();
  try {
    co_await next_(w, r);
  } catch (...) {
    statistics_->RecordDuration(std::chrono::steady_clock::now() - start);
    throw;
  }
  statistics_->RecordDuration(std::chrono::steady_clock::now() - start);
}

}  // namespace hosting::pipeline
