/*
 * Samples a span by its parent's flag when the parent is valid; otherwise by the trace id against
 * a bound fixed at construction.
 */
#include "hosting/tracing/sampler.h"

#include <cmath>

namespace hosting::tracing {

ParentBasedRatioSampler::ParentBasedRatioSampler(double ratio) {
  if (ratio >= 1) {
    always_ = true;
  } else if (ratio > 0) {  // false for NaN as well
    // Below 2^63, so the conversion is defined.
    upper_bound_ = static_cast<std::uint64_t>(ratio * 0x1p63);
  }
}

bool ParentBasedRatioSampler::sample_root(const context::TraceId& trace_id) const {
  if (always_) return true;
  std::uint64_t low = 0;
  // Bytes 8 to 15, read big-endian.
  for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | trace_id[i];
  return (low >> 1) < upper_bound_;
}

bool ParentBasedRatioSampler::should_sample(const context::SpanContext& parent,
                                            const context::TraceId& trace_id) const {
  if (parent.is_valid()) return parent.sampled();
  return sample_root(trace_id);
}

}  // namespace hosting::tracing
