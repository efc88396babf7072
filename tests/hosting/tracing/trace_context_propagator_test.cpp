/*
 * Tests TraceContextPropagator against the traceparent and tracestate rules. It checks which
 * traceparent forms are accepted and which flag bits survive, and that a rejected traceparent
 * leaves an existing context untouched. It checks that tracestate is normalised or dropped whole
 * without losing the parent, and what inject writes. Every test extracts from, or injects into, a
 * HeaderCarrier.
 */
#include "hosting/tracing/trace_context_propagator.h"

#include <gtest/gtest.h>

#include "tests/hosting/tracing/test_carrier.h"

namespace hosting::tracing {
namespace {

using testing::HeaderCarrier;

constexpr const char* kTrace = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kSpan = "00f067aa0ba902b7";

// `rest` is appended with no separator, so a case decides whether a dash precedes it; parent("00",
// "01") gives "00-4bf92f…4736-00f067aa0ba902b7-01".
std::string parent(const std::string& version, const std::string& flags,
                   const std::string& rest = "") {
  return version + "-" + kTrace + "-" + kSpan + "-" + flags + rest;
}

struct ParentCase {
  std::string header;
  bool accepted;
  bool sampled;
};

TEST(TraceContextPropagator, ExtractsTraceparentByTheW3CRules) {
  // Rejected besides bad versions: upper-case hex, an all-zero trace or span id, a wrong
  // separator, one-digit flags and an empty header.
  const ParentCase cases[] = {
      {parent("00", "01"), true, true},
      {parent("00", "00"), true, false},
      {parent("00", "03"), true, true},  // unknown flag bits are dropped
      {parent("00", "02"), true, false},
      {parent("00", "01", "-extra"), false, false},  // version 00 has exactly four fields
      {parent("01", "01", "-extra"), true, true},    // later versions may add fields
      {parent("01", "01", "extra"), false, false},   // ...introduced by a dash
      {parent("ff", "01"), false, false},
      {parent("0g", "01"), false, false},
      {parent("00", "0G"), false, false},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", false, false},
      {"00-00000000000000000000000000000000-00f067aa0ba902b7-01", false, false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", false, false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736_00f067aa0ba902b7-01", false, false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-1", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    HeaderCarrier carrier{{"traceparent", c.header}};
    context::Context ctx;
    TraceContextPropagator().extract(carrier, ctx);
    const auto& sc = ctx.span_context();
    EXPECT_EQ(sc.is_valid(), c.accepted);
    // For a rejected header only invalidity is checked; ids and flags are not inspected.
    if (!c.accepted) continue;
    EXPECT_EQ(context::to_hex(sc.trace_id), kTrace);
    EXPECT_EQ(context::to_hex(sc.span_id), kSpan);
    EXPECT_EQ(sc.sampled(), c.sampled);
    // Only bit 0 is kept, so flags "03" extract as 1 and "02" as 0.
    EXPECT_EQ(sc.flags & ~1, 0);
    // Every accepted parent is marked remote because it came from a carrier.
    EXPECT_TRUE(sc.remote);
  }
}

TEST(TraceContextPropagator, InvalidTraceparentLeavesTheContextAlone) {
  context::Context ctx;
  context::SpanContext mine;
  mine.trace_id[0] = 7;
  mine.span_id[0] = 9;
  ctx.set_span_context(mine);
  // "a=b" is a valid tracestate, but with no accepted traceparent it is not applied, so
  // trace_state stays empty.
  HeaderCarrier carrier{{"traceparent", "garbage"}, {"tracestate", "a=b"}};
  TraceContextPropagator().extract(carrier, ctx);
  EXPECT_EQ(ctx.span_context().trace_id, mine.trace_id);
  EXPECT_EQ(ctx.span_context().span_id, mine.span_id);
  EXPECT_EQ(ctx.span_context().trace_state, "");
}

struct StateCase {
  std::string header;
  std::string kept;
};

TEST(TraceContextPropagator, TracestateIsKeptCompactOrDroppedWhole) {
  std::string many;
  // Builds "k0=v,k1=v,…,k32=v", 33 members; cutting at the last comma leaves k0 to k31, exactly
  // 32, the most that is kept.
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::string("k") + std::to_string(i) + "=v";
  std::string thirty_two = many.substr(0, many.rfind(','));
  const StateCase cases[] = {
      {"rojo=00f067aa0ba902b7,congo=t61rcWkgMzE", "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE"},
      {" rojo=1 ,\t, congo=2 ", "rojo=1,congo=2"},  // OWS and empty members
      {"tenant1@vendor=x", "tenant1@vendor=x"},
      {"1tenant@vendor=x", "1tenant@vendor=x"},
      {"Rojo=1", ""},         // upper-case key
      {"rojo=1,rojo=2", ""},  // repeated key
      {"rojo=a=b", ""},       // '=' in a value
      {"rojo", ""},           // no value
      {"rojo=", ""},          // empty value
      {"1rojo=x", ""},        // simple keys start with a letter
      {"t@1vendor=x", ""},    // so do system ids
      {thirty_two, thirty_two},
      {many, ""},  // more than 32 members
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // Each case pairs its tracestate with a valid traceparent, so only tracestate handling varies.
    HeaderCarrier carrier{{"traceparent", parent("00", "01")}, {"tracestate", c.header}};
    context::Context ctx;
    TraceContextPropagator().extract(carrier, ctx);
    ASSERT_TRUE(ctx.span_context().is_valid()) << "a bad tracestate must not cost the parent";
    EXPECT_EQ(ctx.span_context().trace_state, c.kept);
  }
}

TEST(TraceContextPropagator, InjectsCanonicalHeadersWithOnlyTheSampledFlag) {
  context::Context ctx;
  HeaderCarrier in{{"traceparent", parent("00", "01")}, {"tracestate", "congo=t61rcWkgMzE"}};
  TraceContextPropagator().extract(in, ctx);
  auto sc = ctx.span_context();
  // All eight flag bits are set; inject must still write "01".
  sc.flags = 0xff;
  ctx.set_span_context(sc);

  HeaderCarrier out;
  TraceContextPropagator().inject(ctx, out);
  ASSERT_EQ(out.lines().size(), 2u);
  // Names are written capitalised, traceparent before tracestate.
  EXPECT_EQ(out.lines()[0].first, "Traceparent");
  EXPECT_EQ(out.lines()[0].second, parent("00", "01"));
  EXPECT_EQ(out.lines()[1].first, "Tracestate");
  EXPECT_EQ(out.lines()[1].second, "congo=t61rcWkgMzE");
}

TEST(TraceContextPropagator, InjectsNothingForAnInvalidContext) {
  context::Context ctx;
  // No trace or span id, so the context is invalid; neither header is written despite the state
  // and sampled flag.
  context::SpanContext sc;
  sc.trace_state = "a=b";
  sc.flags = 1;
  ctx.set_span_context(sc);
  HeaderCarrier out;
  TraceContextPropagator().inject(ctx, out);
  EXPECT_TRUE(out.lines().empty());
}

}  // namespace
}  // namespace hosting::tracing
