/*
 * Tests tracing with no provider installed. The global propagator and the non-recording tracer
 * pass an incoming context straight into the response, and a span started without a parent has no
 * ids. It also checks that installing a provider replaces the global one while null is ignored,
 * and which Attribute alternative literals select.
 */
#include "hosting/tracing/tracer.h"

#include <gtest/gtest.h>

#include "hosting/tracing/non_recording.h"
#include "hosting/tracing/propagator.h"
#include "tests/hosting/tracing/test_carrier.h"

namespace hosting::tracing {
namespace {

using testing::HeaderCarrier;

// The road of a request through the tracing stage with no provider
// configured: extract, start a server span, inject into the response.
HeaderCarrier round_trip(const HeaderCarrier& request) {
  context::Context ctx;
  global_propagator().extract(request, ctx);
  auto tracer = global_tracer_provider()->tracer(kInstrumentationName);
  auto span = tracer->start(ctx, "/tolvaran/clue/add", {SpanKind::server, {}});
  // Putting the span's context back into ctx makes inject write what the span carries; a
  // non-recording span carries the extracted parent unchanged.
  ctx.set_span_context(span->span_context());
  HeaderCarrier response;
  global_propagator().inject(ctx, response);
  span->end();
  return response;
}

TEST(DefaultProvider, ResponseRepeatsTheIncomingContext) {
  const std::string tp = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  // Baggage travels with the trace headers, so the global propagator handles baggage as well.
  auto response = round_trip({{"traceparent", tp}, {"tracestate", "a=1"}, {"baggage", "k=v"}});
  EXPECT_EQ(response.lines(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Traceparent", tp}, {"Tracestate", "a=1"}, {"Baggage", "k=v"}}));
}

TEST(DefaultProvider, NoTraceHeadersWithoutAnIncomingParent) {
  EXPECT_TRUE(round_trip({}).lines().empty());
  // A rejected traceparent removes the trace headers from the response but not the baggage.
  auto response = round_trip({{"traceparent", "bogus"}, {"baggage", "k=v"}});
  EXPECT_EQ(response.lines(),
            (std::vector<std::pair<std::string, std::string>>{{"Baggage", "k=v"}}));
}

TEST(DefaultProvider, SpansRecordNothing) {
  auto span = NonRecordingTracer().start(context::Context{}, "x", {SpanKind::server, {}});
  EXPECT_FALSE(span->is_recording());
  EXPECT_FALSE(span->span_context().is_valid());
  EXPECT_FALSE(span->span_context().has_trace_id());
}

// A provider that hands out tracers remembering the name they were asked for.
class NamedProvider : public TracerProvider {
 public:
  struct NamedTracer : Tracer {
    explicit NamedTracer(std::string n) : name(std::move(n)) {}
    std::unique_ptr<Span> start(const context::Context& p, std::string_view,
                                SpanStartOptions) override {
      // The span just carries the parent's context, which is enough for the tests that only
      // inspect the tracer's name.
      return std::make_unique<NonRecordingSpan>(p.span_context());
    }
    std::string name;
  };
  std::shared_ptr<Tracer> tracer(std::string_view name) override {
    return std::make_shared<NamedTracer>(std::string(name));
  }
};

TEST(GlobalTracerProvider, InstallingReplacesTheDefaultAndNullIsRefused) {
  auto before = global_tracer_provider();
  // Expects the default provider, so no earlier test may leave another installed; this test
  // restores it at the end.
  ASSERT_NE(dynamic_cast<NonRecordingTracerProvider*>(before.get()), nullptr);

  auto mine = std::make_shared<NamedProvider>();
  set_global_tracer_provider(mine);
  EXPECT_EQ(global_tracer_provider(), mine);
  auto tracer = global_tracer_provider()->tracer(kInstrumentationName);
  // The static_cast matches the installed type because mine is the provider just set.
  EXPECT_EQ(static_cast<NamedProvider::NamedTracer&>(*tracer).name, kInstrumentationName);

  // Null is refused: the previously installed provider stays in place.
  set_global_tracer_provider(nullptr);
  EXPECT_EQ(global_tracer_provider(), mine);

  // Restores the default so later tests in the same process see it again.
  set_global_tracer_provider(before);
}

TEST(Attributes, LiteralsAndIntegersPickTheRightAlternative) {
  Attribute text{"k", "v"};
  // The int literal 42 selects std::int64_t, and "v" selects std::string rather than bool.
  Attribute number{"k", 42};
  Attribute flag{"k", true};
  EXPECT_TRUE(std::holds_alternative<std::string>(text.value));
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(number.value));
  EXPECT_TRUE(std::holds_alternative<bool>(flag.value));
}

}  // namespace
}  // namespace hosting::tracing
