#pragma once

#include <chrono>
#include <span>

#include "hosting/common/error.h"
#include "hosting/tracing/span_data.h"

namespace hosting::tracing {

// Sends finished spans to a peer or a file. Called by the batch processor's
// own thread only, one batch at a time; an exporter need not be thread-safe
// beyond that. A failure is returned as a value (its text becomes an
// "[otel] error: %v" entry) and the batch is lost.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual Status export_spans(std::span<const SpanData> batch,
                              std::chrono::milliseconds timeout) = 0;
};

}  // namespace hosting::tracing
