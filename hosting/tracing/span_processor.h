#pragma once

#include <chrono>

#include "hosting/tracing/span_data.h"

namespace hosting::tracing {

// Receives every sampled span when it ends. on_end is called from request
// threads and must not block them; implementations are thread-safe.
class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void on_end(SpanData span) = 0;
  // Exports what was handed over before the call, waiting at most
  // `timeout`; true when all of it was exported (or dropped by a failing
  // exporter) in time.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
};

}  // namespace hosting::tracing
