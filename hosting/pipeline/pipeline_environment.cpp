/*
 * Builds the environment that pipeline stages take their logger, metrics, journal, shedding
 * statistics and tracer provider from. The constructor rejects the two members that can be null.
 * process() gathers the process-wide objects, and each with_ method returns a copy in which one
 * reference is swapped and the rest, including the shared provider, are kept.
 */
#include "hosting/pipeline/pipeline_environment.h"

#include <stdexcept>

#include "hosting/logging/logger.h"
#include "hosting/metrics/request_metrics.h"
#include "hosting/profiling/request_journal.h"
#include "hosting/statistics/shedding_statistics.h"
#include "hosting/tracing/tracer.h"

namespace hosting::pipeline {

PipelineEnvironment::PipelineEnvironment(logging::Logger& logger, metrics::RequestMetrics& metrics,
                                         profiling::RequestJournal& journal,
                                         SheddingStatisticsSource shedding,
                                         std::shared_ptr<tracing::TracerProvider> tracer_provider)
    : logger_(&logger),
      metrics_(&metrics),
      journal_(&journal),
      shedding_(shedding),
      tracer_provider_(std::move(tracer_provider)) {
  // The check reads the member, because the argument was moved from and is already empty here.
  if (!tracer_provider_)
    throw std::invalid_argument("pipeline environment without a tracer provider");
  if (shedding_ == nullptr)
    throw std::invalid_argument("pipeline environment without shedding statistics");
}

// The shedding source is passed as a function pointer, so the process-wide shedding statistics are
// first created on a shedding_statistics() call, not here.
PipelineEnvironment PipelineEnvironment::process() {
  return PipelineEnvironment(logging::process_logger(), metrics::request_metrics(),
                             profiling::request_journal(), &statistics::shedding_statistics,
                             tracing::global_tracer_provider());
}

PipelineEnvironment PipelineEnvironment::with_logger(logging::Logger& logger) const {
  PipelineEnvironment copy = *this;
  copy.logger_ = &logger;
  return copy;
}

PipelineEnvironment PipelineEnvironment::with_metrics(metrics::RequestMetrics& metrics) const {
  PipelineEnvironment copy = *this;
  copy.metrics_ = &metrics;
  return copy;
}

}  // namespace hosting::pipeline
