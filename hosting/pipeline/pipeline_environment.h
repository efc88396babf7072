#pragma once

#include <memory>

namespace hosting::logging {
class Logger;
}
namespace hosting::metrics {
class RequestMetrics;
}
namespace hosting::tracing {
class TracerProvider;
}

namespace hosting::pipeline {

// Where the stages write and record: the logger, the request metrics and
// the tracer provider, resolved once. Every member is a live object; the
// stages never fall back to a process-wide one on their own.
//
// The logger and metrics are referred to, not owned: they must outlive every
// handler built with the environment. The provider is shared.
class PipelineEnvironment {
 public:
  // Throws std::invalid_argument when `tracer_provider` is null.
  PipelineEnvironment(logging::Logger& logger, metrics::RequestMetrics& metrics,
                      std::shared_ptr<tracing::TracerProvider> tracer_provider);

  // The process-wide logger, request metrics and tracer provider. The
  // provider is the one installed now: resolve after the tracing set-up.
  static PipelineEnvironment process();

  // Copies with one member replaced (tests bring their own).
  PipelineEnvironment with_logger(logging::Logger& logger) const;
  PipelineEnvironment with_metrics(metrics::RequestMetrics& metrics) const;

  logging::Logger& logger() const noexcept { return *logger_; }
  metrics::RequestMetrics& metrics() const noexcept { return *metrics_; }
  tracing::TracerProvider& tracer_provider() const noexcept { return *tracer_provider_; }

 private:
  logging::Logger* logger_;
  metrics::RequestMetrics* metrics_;
  std::shared_ptr<tracing::TracerProvider> tracer_provider_;
};

}  // namespace hosting::pipeline
