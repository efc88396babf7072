/*
 * Tests the recording tracer provider: how it gives spans ids, decides sampling, exports ended
 * spans and enforces status and attribute rules. A capture processor stands in for the export
 * pipeline and stores every span passed to on_end. Spans are started from a context extracted from
 * W3C trace headers, so remote parents can be tested.
 */
#include "hosting/tracing/recording_tracer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "hosting/tracing/propagator.h"
#include "tests/hosting/tracing/test_carrier.h"

namespace hosting::tracing {
namespace {

using ::testing::ElementsAre;

// Collects ended spans under a lock, since spans may end on other threads; flush has nothing
// pending and always succeeds.
class CaptureProcessor final : public SpanProcessor {
 public:
  void on_end(SpanData span) override {
    std::lock_guard lock(mu_);
    spans_.push_back(std::move(span));
  }
  bool flush(std::chrono::milliseconds) override { return true; }
  std::vector<SpanData> spans() {
    std::lock_guard lock(mu_);
    return spans_;
  }

 private:
  std::mutex mu_;
  std::vector<SpanData> spans_;
};

// Members are initialised in declaration order: capture must exist before the provider that is
// given it, and the provider before the tracer it makes.
struct Provider {
  explicit Provider(double ratio)
      : capture(std::make_shared<CaptureProcessor>()),
        provider(
            RecordingTracerProvider::Options{.ratio = ratio,
                                             .resource = {{{"service.name", std::string("svc")}}},
                                             .processor = capture}),
        tracer(provider.tracer("lib")) {}

  // An empty header list gives an empty context, which makes a root span; a traceparent header
  // makes a child of a remote parent.
  std::unique_ptr<Span> start(std::initializer_list<std::pair<std::string, std::string>> headers) {
    context::Context ctx;
    global_propagator().extract(testing::HeaderCarrier(headers), ctx);
    // Every span starts with the attribute k=true, so later sets show up after it.
    return tracer->start(ctx, "/op", {.kind = SpanKind::server, .attributes = {{"k", true}}});
  }

  std::shared_ptr<CaptureProcessor> capture;
  RecordingTracerProvider provider;
  std::shared_ptr<Tracer> tracer;
};

const std::string kTrace = "4bf92f3577b34da6a3ce929d0e0e4736";
const std::string kParent = "00f067aa0ba902b7";

TEST(RecordingTracer, ARootSpanGetsNewIdsAndIsExportedOnceWhenSampled) {
  Provider p(1.0);
  auto span = p.start({});
  const auto sc = span->span_context();
  EXPECT_TRUE(sc.is_valid());
  EXPECT_TRUE(sc.sampled());
  EXPECT_FALSE(sc.remote);
  EXPECT_TRUE(span->is_recording());
  span->set_attribute("http.status_code", std::int64_t{200});
  span->end();
  // The second end must not export the span again, as the single captured span below confirms.
  span->end();
  EXPECT_FALSE(span->is_recording());

  auto spans = p.capture->spans();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& d = spans[0];
  EXPECT_EQ(d.name, "/op");
  EXPECT_EQ(d.kind, SpanKind::server);
  EXPECT_EQ(context::to_hex(d.span_context.trace_id), context::to_hex(sc.trace_id));
  EXPECT_EQ(context::to_hex(d.span_context.span_id), context::to_hex(sc.span_id));
  EXPECT_FALSE(d.parent.is_valid());
  EXPECT_THAT(d.attributes,
              ElementsAre(Attribute{"k", true}, Attribute{"http.status_code", std::int64_t{200}}));
  EXPECT_EQ(d.instrumentation_name, "lib");
  ASSERT_NE(d.resource, nullptr);
  EXPECT_THAT(d.resource->attributes, ElementsAre(Attribute{"service.name", std::string("svc")}));
  EXPECT_LE(d.start_time, d.end_time);

  // Two roots never share a trace.
  EXPECT_NE(context::to_hex(p.start({})->span_context().trace_id), context::to_hex(sc.trace_id));
}

TEST(RecordingTracer, AChildKeepsTheTraceAndFollowsItsParentsFlag) {
  Provider never(0.0);
  // The ratio is 0, yet the child is sampled because its parent's flag is 01. The parent's trace
  // id and tracestate are kept, and a new span id is made.
  auto child = never.start(
      {{"traceparent", "00-" + kTrace + "-" + kParent + "-01"}, {"tracestate", "vendor=x"}});
  EXPECT_EQ(context::to_hex(child->span_context().trace_id), kTrace);
  EXPECT_NE(context::to_hex(child->span_context().span_id), kParent);
  EXPECT_TRUE(child->span_context().sampled());
  EXPECT_EQ(child->span_context().trace_state, "vendor=x");
  child->end();
  auto spans = never.capture->spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(context::to_hex(spans[0].parent.span_id), kParent);
  EXPECT_TRUE(spans[0].parent.remote);

  Provider always(1.0);
  // The reverse case: ratio 1, but the parent's flag 00 makes the child unsampled, not recording
  // and never exported.
  auto unsampled = always.start({{"traceparent", "00-" + kTrace + "-" + kParent + "-00"}});
  EXPECT_EQ(context::to_hex(unsampled->span_context().trace_id), kTrace);
  EXPECT_NE(context::to_hex(unsampled->span_context().span_id), kParent);
  EXPECT_FALSE(unsampled->span_context().sampled());
  EXPECT_FALSE(unsampled->is_recording());
  unsampled->end();
  EXPECT_TRUE(always.capture->spans().empty());
}

// No processor (no exporter configured): spans still carry sampled ids for
// logs and the reply's trace context, and record nothing.
TEST(RecordingTracer, WithoutAProcessorASampledSpanHasIdsAndRecordsNothing) {
  RecordingTracerProvider provider(RecordingTracerProvider::Options{.ratio = 1.0});
  auto tracer = provider.tracer("lib");
  auto span = tracer->start(context::Context(), "/op", {.kind = SpanKind::server});
  EXPECT_TRUE(span->span_context().is_valid());
  EXPECT_TRUE(span->span_context().sampled());
  // Sampled but not recording, because no processor exists to receive the span.
  EXPECT_FALSE(span->is_recording());
  span->end();
  EXPECT_TRUE(provider.flush(std::chrono::milliseconds(10)));
}

TEST(RecordingTracer, AnUnsampledRootStillGetsIds) {
  Provider never(0.0);
  auto span = never.start({});
  EXPECT_TRUE(span->span_context().is_valid());
  EXPECT_FALSE(span->span_context().sampled());
  span->end();
  EXPECT_TRUE(never.capture->spans().empty());

  // Without a processor sampled spans simply end.
  RecordingTracerProvider bare({.ratio = 1.0, .resource = {}, .processor = nullptr});
  auto root = bare.tracer("lib")->start(context::Context{}, "x");
  EXPECT_TRUE(root->span_context().sampled());
  root->end();
  EXPECT_TRUE(bare.flush(std::chrono::milliseconds(0)));
}

TEST(RecordingTracer, StatusAndAttributeRules) {
  struct Case {
    std::vector<std::pair<StatusCode, std::string>> calls;
    StatusCode code;
    std::string description;
  };
  // Rows: an error keeps its description; a later unset does not clear an error; ok is final and
  // drops its description; unset ignores any description.
  const Case cases[] = {
      {{{StatusCode::error, "Invalid HTTP status code 999"}},
       StatusCode::error,
       "Invalid HTTP status code 999"},
      {{{StatusCode::error, "e"}, {StatusCode::unset, ""}}, StatusCode::error, "e"},
      {{{StatusCode::ok, "ignored"}, {StatusCode::error, "late"}}, StatusCode::ok, ""},
      {{{StatusCode::unset, "x"}}, StatusCode::unset, ""},
  };
  for (const auto& c : cases) {
    Provider p(1.0);
    auto span = p.start({});
    for (const auto& [code, text] : c.calls) span->set_status(code, text);
    span->end();
    auto spans = p.capture->spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].status, c.code);
    EXPECT_EQ(spans[0].status_description, c.description);
  }

  // A later value replaces an earlier one; past the limit of 128 new keys
  // are dropped and counted.
  Provider p(1.0);
  auto span = p.start({});
  // Setting k again replaces its value in place, so it stays at index 0 and adds no key.
  span->set_attribute("k", std::string("replaced"));
  for (int i = 0; i < 129; ++i) span->set_attribute("a" + std::to_string(i), std::int64_t{i});
  span->end();
  auto d = p.capture->spans().at(0);
  // Start has k, then a0 to a128 add 129 new keys, 130 in all. The first 128 (k and a0 to a126)
  // are kept, and a127 and a128 are dropped, giving 2.
  EXPECT_EQ(d.attributes.size(), 128u);
  EXPECT_EQ(d.attributes[0], (Attribute{"k", std::string("replaced")}));
  EXPECT_EQ(d.dropped_attributes, 2);
}

}  // namespace
}  // namespace hosting::tracing
