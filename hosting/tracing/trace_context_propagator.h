#pragma once

#include "hosting/tracing/propagator.h"

namespace hosting::tracing {

// W3C Trace Context: the "traceparent" and "tracestate" headers.
//
// Extraction takes a valid "traceparent" as a remote parent (only the sampled
// flag is kept) and leaves the Context untouched otherwise. A "tracestate"
// that breaks the W3C grammar is dropped on its own: it never costs the
// parent. Injection writes "Traceparent" (version 00) and, when the trace
// state is not empty, "Tracestate"; nothing when the span context is not
// valid.
class TraceContextPropagator final : public TextMapPropagator {
 public:
  void extract(const TextMapCarrier& carrier, context::Context& ctx) const override;
  void inject(const context::Context& ctx, TextMapCarrier& carrier) const override;
};

}  // namespace hosting::tracing
