#pragma once

#include <memory>

namespace hosting::logging {
class Logger;
}
namespace hosting::metrics {
class RequestMetrics;
}
namespace hosting::profiling {
class RequestJournal;
}
namespace hosting::statistics {
class SheddingStatistics;
}
namespace hosting::tracing {
class TracerProvider;
}

namespace hosting::pipeline {

// Where the stages write and record: the logger, the request metrics, the
// request journal, the shedding statistics and the tracer provider, resolved
// once. Every member is a live object (the shedding statistics are made on
// first use); the stages never fall back to a process-wide one on their own.
//
// The logger, metrics, journal and shedding statistics are referred to, not
// owned: they must outlive every handler built with the environment. The
// provider is shared.
class PipelineEnvironment {
 public:
  // The shedding statistics come from a function, called only when a
  // shedding stage is built: the process-wide ones start their per-minute
  // line when first asked for.
  using SheddingStatisticsSource = statistics::SheddingStatistics& (*)();

  // Throws std::invalid_argument when `tracer_provider` or `shedding` is null.
  PipelineEnvironment(logging::Logger& logger, metrics::RequestMetrics& metrics,
                      profiling::RequestJournal& journal, SheddingStatisticsSource shedding,
                      std::shared_ptr<tracing::TracerProvider> tracer_provider);

  // The process-wide logger, request metrics, request journal, shedding
  // statistics and tracer provider. The provider is the one installed now:
  // resolve after the tracing set-up.
  static PipelineEnvironment process();

  // Copies with one member replaced (tests bring their own).
  PipelineEnvironment with_logger(logging::Logger& logger) const;
  PipelineEnvironment with_metrics(metrics::RequestMetrics& metrics) const;

  logging::Logger& logger() const noexcept { return *logger_; }
  metrics::RequestMetrics& metrics() const noexcept { return *metrics_; }
  profiling::RequestJournal& request_journal() const noexcept { return *journal_; }
  statistics::SheddingStatistics& shedding_statistics() const { return shedding_(); }
  tracing::TracerProvider& tracer_provider() const noexcept { return *tracer_provider_; }

 private:
  logging::Logger* logger_;
  metrics::RequestMetrics* metrics_;
  profiling::RequestJournal* journal_;
  SheddingStatisticsSource shedding_;
  std::shared_ptr<tracing::TracerProvider> tracer_provider_;
};

}  // namespace hosting::pipeline
