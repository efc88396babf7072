#include "hosting/tracing/sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace hosting::tracing {
namespace {

// A trace id whose first half is `high` and whose last eight bytes are
// `low`, big-endian.
context::TraceId trace_id(std::uint64_t low, std::uint64_t high = 0) {
  context::TraceId id{};
  for (int i = 0; i < 8; ++i) {
    id[7 - i] = static_cast<std::uint8_t>(high >> (8 * i));
    id[15 - i] = static_cast<std::uint8_t>(low >> (8 * i));
  }
  return id;
}

TEST(RatioSampler, RootBitRule) {
  struct Case {
    double ratio;
    std::uint64_t low;
    std::uint64_t high;
    bool sampled;
  };
  const Case cases[] = {
      // 0.5: the bound is 2^62, so the shifted value decides at 2^63.
      {0.5, 0x7fffffffffffffff, 0, true},
      {0.5, 0x8000000000000000, 0, false},
      // Only the last eight bytes count.
      {0.5, 0, 0xffffffffffffffff, true},
      {0.5, 0xffffffffffffffff, 0, false},
      // Big-endian: the last byte is the least significant one.
      {0.5, 0x0000000000000080, 0, true},
      {0.5, 0x0000000000000080ull << 56, 0, false},
      // The lowest bit is shifted out: with a bound of 1, values 0 and 1
      // pass and 2 does not.
      {std::ldexp(1.0, -63), 1, 0, true},
      {std::ldexp(1.0, -63), 2, 0, false},
      // The bound is cut to a whole number: 0.25 × 2^63 = 2^61.
      {0.25, (std::uint64_t{1} << 62) - 1, 0, true},
      {0.25, std::uint64_t{1} << 62, 0, false},
      // A ratio just under 1 still leaves the top out.
      {0.9999999, 0xffffffffffffffff, 0, false},
      {1.0, 0xffffffffffffffff, 0, true},
      {1.5, 0xffffffffffffffff, 0, true},
      {0.0, 0, 0, false},
      {-1.0, 0, 0, false},
      {std::nan(""), 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " low " << std::hex << c.low);
    ParentBasedRatioSampler sampler(c.ratio);
    EXPECT_EQ(sampler.sample_root(trace_id(c.low, c.high)), c.sampled);
    EXPECT_EQ(sampler.should_sample(context::SpanContext{}, trace_id(c.low, c.high)), c.sampled);
  }
}

TEST(RatioSampler, AParentDecidesWhateverTheRatio) {
  context::SpanContext parent;
  parent.trace_id = trace_id(0xffffffffffffffff, 1);
  parent.span_id = {0, 0, 0, 0, 0, 0, 0, 1};
  for (bool remote : {false, true}) {
    parent.remote = remote;
    parent.flags = 1;
    EXPECT_TRUE(ParentBasedRatioSampler(0).should_sample(parent, parent.trace_id));
    parent.flags = 0;
    EXPECT_FALSE(ParentBasedRatioSampler(1).should_sample(parent, parent.trace_id));
  }
  // Without a span id there is no parent: the root rule applies.
  context::SpanContext trace_only;
  trace_only.trace_id = trace_id(0);
  trace_only.flags = 1;
  EXPECT_FALSE(ParentBasedRatioSampler(0).should_sample(trace_only, trace_only.trace_id));
}

}  // namespace
}  // namespace hosting::tracing
