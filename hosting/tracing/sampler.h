#pragma once

#include <cstdint>

#include "hosting/context/context.h"

namespace hosting::tracing {

// Decides whether a new span is recorded and sampled: a span with a parent
// (remote or from within the process) follows its parent's sampled flag; a
// root span is sampled by its trace id against the ratio. Immutable, so safe
// from any thread.
class ParentBasedRatioSampler {
 public:
  explicit ParentBasedRatioSampler(double ratio);

  // `parent` is invalid for a root span.
  bool should_sample(const context::SpanContext& parent, const context::TraceId& trace_id) const;

  // The root rule alone: sampled when the last eight bytes of the trace id,
  // read big-endian and shifted right by one, are below ratio × 2^63 (cut to
  // a whole number). A ratio of 1 or more samples every root, 0 or less (or
  // not a number) none.
  bool sample_root(const context::TraceId& trace_id) const;

 private:
  bool always_ = false;
  std::uint64_t upper_bound_ = 0;
};

}  // namespace hosting::tracing
