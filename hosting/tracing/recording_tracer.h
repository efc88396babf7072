#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "hosting/tracing/sampler.h"
#include "hosting/tracing/span_data.h"
#include "hosting/tracing/span_processor.h"
#include "hosting/tracing/tracer.h"

namespace hosting::tracing {

// The provider that the tracing set-up installs. Every span gets a span id
// of its own, and a new trace id when it has no valid parent; the sampler
// decides whether it is recorded. Sampled spans are handed to the processor
// when they end; without a processor they are dropped there, so ids and
// sampling decisions still reach the trace headers. Thread-safe.
class RecordingTracerProvider final : public TracerProvider {
 public:
  struct Options {
    double ratio = 1.0;
    Resource resource;
    std::shared_ptr<SpanProcessor> processor;  // may be null
  };

  explicit RecordingTracerProvider(Options options);

  std::shared_ptr<Tracer> tracer(std::string_view instrumentation_name) override;

  // Exports the spans that have ended so far, waiting at most `timeout`;
  // true when nothing is left behind (always, without a processor).
  bool flush(std::chrono::milliseconds timeout);

  // What every tracer of this provider shares; outlives each of its spans.
  struct State {
    ParentBasedRatioSampler sampler;
    Resource resource;  // before the processor: queued spans point at it
    std::shared_ptr<SpanProcessor> processor;
  };

 private:
  std::shared_ptr<const State> state_;
};

}  // namespace hosting::tracing
