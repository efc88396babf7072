/*
 * Tests TracingStage, which wraps an inner handler. It reads the incoming trace context and,
 * unless the span name is ignored, starts a server span under it and sends that span's context in
 * the response headers before the inner handler runs. It then runs the handler under that context
 * with a status-recording writer, sets the span's status and attributes, and ends it.
 * RecordingTracer and RecordingSpan copy everything a span is given into a SpanRecord, which
 * outlives the span so the test can read it after the stage returns.
 */
#include "hosting/pipeline/tracing_stage.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hosting/http/async.h"
#include "hosting/http/buffered_response_writer.h"
#include "hosting/pipeline/status_recording_writer.h"
#include "tests/hosting/pipeline/test_support.h"

namespace hosting::pipeline {
namespace {

using testing::make_request;

// A traceparent value of version, trace id, parent span id and flags; its trace and span ids are
// checked against the span records below.
constexpr std::string_view kTraceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";

// What a recording span saw, kept after the span is gone.
struct SpanRecord {
  std::string name;
  tracing::SpanKind kind{};
  context::SpanContext parent;
  context::SpanContext own;
  // Every attribute by key; a key set twice keeps the last value.
  std::map<std::string, tracing::AttributeValue> attributes;
  tracing::StatusCode status = tracing::StatusCode::unset;
  std::string description;
  // Counts end() calls, so a span ended twice or never shows up.
  int ended = 0;
};

// Shares its record with the tracer's list, so the record stays readable after the stage destroys
// the span.
class RecordingSpan final : public tracing::Span {
 public:
  explicit RecordingSpan(std::shared_ptr<SpanRecord> rec) : rec_(std::move(rec)) {}
  const context::SpanContext& span_context() const override { return rec_->own; }
  bool is_recording() const override { return true; }
  void set_attribute(std::string_view key, tracing::AttributeValue value) override {
    rec_->attributes[std::string(key)] = std::move(value);
  }
  void set_status(tracing::StatusCode code, std::string_view description) override {
    rec_->status = code;
    rec_->description = description;
  }
  void end() override { ++rec_->ended; }

 private:
  std::shared_ptr<SpanRecord> rec_;
};

// Starts recording spans with a fixed span id under the parent's trace, or
// a fixed new trace when there is no parent.
class RecordingTracer final : public tracing::Tracer {
 public:
  // Keeps the parent's trace id, or fills every byte with 0x11 when the parent has none. It always
  // uses span id bytes 0x22 and flags 1, so the expected outgoing value is
  // 00-<trace>-2222222222222222-01.
  std::unique_ptr<tracing::Span> start(const context::Context& parent, std::string_view name,
                                       tracing::SpanStartOptions options) override {
    auto rec = std::make_shared<SpanRecord>();
    rec->name = name;
    rec->kind = options.kind;
    rec->parent = parent.span_context();
    rec->own.trace_id = parent.span_context().trace_id;
    if (!rec->own.has_trace_id()) rec->own.trace_id.fill(0x11);
    rec->own.span_id.fill(0x22);
    rec->own.flags = 1;
    spans.push_back(rec);
    return std::make_unique<RecordingSpan>(rec);
  }
  std::vector<std::shared_ptr<SpanRecord>> spans;
};

// What the inner handler saw while it ran, read by the test after the stage returns.
struct Observed {
  std::string traceparent_before_inner;
  context::SpanContext inner_span;
  http::ResponseWriter* inner_writer = nullptr;  // compare only, it may be gone
  bool inner_writer_records = false;
};

// Builds an inner handler that records the Traceparent header already on the writer, the request's
// span context, the writer's address and whether it is a StatusRecordingWriter. It then either
// throws before writing a status or writes the given one.
http::Handler observing(Observed& seen, int status, bool fail = false) {
  return [&seen, status, fail](http::ResponseWriter& w, http::Request& r) -> http::Task<void> {
    seen.traceparent_before_inner = std::string(w.header().get("Traceparent"));
    seen.inner_span = r.context.span_context();
    seen.inner_writer = &w;
    seen.inner_writer_records = dynamic_cast<StatusRecordingWriter*>(&w) != nullptr;
    if (fail) throw std::runtime_error("boom");
    w.write_header(status);
    co_return;
  };
}

TracingStage::Options options(std::shared_ptr<tracing::Tracer> tracer, std::string route,
                              std::vector<std::string> ignore = {}) {
  return {.server_name = "tolvaran-api",
          .route = std::move(route),
          .ignore = std::move(ignore),
          .tracer = std::move(tracer)};
}

// The tracer from the global provider. The tests that use it expect no recording span, only the
// incoming context passed back.
std::shared_ptr<tracing::Tracer> default_tracer() {
  return tracing::global_tracer_provider()->tracer(tracing::kInstrumentationName);
}

TEST(TracingStage, WithoutAProviderTheIncomingContextIsEchoed) {
  Observed seen;
  TracingStage stage(options(default_tracer(), "/tolvaran/clue/add"), observing(seen, 200));
  auto r = make_request();
  r.headers.add("traceparent", kTraceparent);
  r.headers.add("tracestate", "vendor=x");
  r.headers.add("baggage", "user=7");
  http::BufferedResponseWriter server;
  http::run_blocking(stage(server, r));

  // The incoming header comes back unchanged, and the inner handler ran under its trace id.
  EXPECT_EQ(seen.traceparent_before_inner, kTraceparent);
  EXPECT_EQ(context::to_hex(seen.inner_span.trace_id), "0af7651916cd43dd8448eb211c80319c");
  EXPECT_EQ(server.headers().get("Traceparent"), kTraceparent);
  EXPECT_EQ(server.headers().get("Tracestate"), "vendor=x");
  EXPECT_EQ(server.headers().get("Baggage"), "user=7");
  // Names are written in canonical form.
  for (const auto& [name, value] : server.headers().entries()) {
    EXPECT_TRUE(name == "Traceparent" || name == "Tracestate" || name == "Baggage") << name;
  }
  EXPECT_FALSE(r.context.span_context().is_valid());  // the caller's request is as it was
}

TEST(TracingStage, NoOrInvalidTraceparentSendsNone) {
  // No header, a parent span id of all zeros, and text that does not parse: none of these yields a
  // Traceparent response header.
  for (const char* incoming :
       {"", "00-0af7651916cd43dd8448eb211c80319c-0000000000000000-01", "garbage"}) {
    Observed seen;
    TracingStage stage(options(default_tracer(), "/tolvaran/clue/add"), observing(seen, 200));
    auto r = make_request();
    if (*incoming != '\0') r.headers.add("traceparent", incoming);
    http::BufferedResponseWriter server;
    http::run_blocking(stage(server, r));
    EXPECT_FALSE(server.headers().has("Traceparent")) << incoming;
  }
}

TEST(TracingStage, IgnoredSpanNamesPassStraightThrough) {
  struct Case {
    std::string route;
    std::string path;
    bool ignored;
  };
  // The span name is the route, or the path as received when the route is empty. The ignore list
  // matches names exactly.
  const Case cases[] = {
      {"/tolvaran/clue/add", "/tolvaran/clue/add", true},
      {"/tolvaran/custom/add", "/tolvaran/custom/add", false},
      {"", "/tolvaran/clue/add", true},    // not-found chain: the path is the name
      {"", "/tolvaran/clue/add/", false},  // as received, not cleaned
      {"", "/Tolvaran/clue/add", false},   // case counts
  };
  for (const auto& c : cases) {
    auto tracer = std::make_shared<RecordingTracer>();
    Observed seen;
    TracingStage stage(options(tracer, c.route, {"/tolvaran/clue/add"}), observing(seen, 200));
    auto r = make_request("POST", c.path);
    r.headers.add("traceparent", kTraceparent);
    http::BufferedResponseWriter server;
    http::run_blocking(stage(server, r));
    EXPECT_EQ(tracer->spans.empty(), c.ignored) << c.route << " " << c.path;
    EXPECT_EQ(server.headers().has("Traceparent"), !c.ignored) << c.path;
    // An ignored request reaches the inner handler with the server's own writer, unwrapped.
    EXPECT_EQ(seen.inner_writer == &server, c.ignored) << c.path;
  }
}

TEST(TracingStage, RecordingSpanHasNameParentAttributesAndStatus) {
  struct Case {
    int status;
    tracing::StatusCode code;
    std::string description;
  };
  // Statuses below 500 leave the span status unset and 5xx sets error. A code outside the valid
  // range sets error with a description naming the code.
  const Case cases[] = {
      {200, tracing::StatusCode::unset, ""},
      {404, tracing::StatusCode::unset, ""},
      {503, tracing::StatusCode::error, ""},
      {600, tracing::StatusCode::error, "Invalid HTTP status code 600"},
  };
  for (const auto& c : cases) {
    auto tracer = std::make_shared<RecordingTracer>();
    Observed seen;
    TracingStage stage(options(tracer, "/tolvaran/clue/add"), observing(seen, c.status));
    auto r = make_request("POST", "/tolvaran/clue/add?x=1");
    r.headers.add("traceparent", kTraceparent);
    r.headers.add("User-Agent", "probe/1.0");
    http::BufferedResponseWriter server;
    http::run_blocking(stage(server, r));

    ASSERT_EQ(tracer->spans.size(), 1u);
    const auto& span = *tracer->spans[0];
    // The name is the route, without the query that http.target keeps.
    EXPECT_EQ(span.name, "/tolvaran/clue/add");
    EXPECT_EQ(span.kind, tracing::SpanKind::server);
    EXPECT_EQ(context::to_hex(span.parent.span_id), "b7ad6b7169203331");
    EXPECT_EQ(span.ended, 1);
    EXPECT_EQ(span.attributes.at("http.status_code"),
              tracing::AttributeValue(std::int64_t{c.status}));
    EXPECT_EQ(span.attributes.at("http.route"), tracing::AttributeValue("/tolvaran/clue/add"));
    EXPECT_EQ(span.attributes.at("http.server_name"), tracing::AttributeValue("tolvaran-api"));
    EXPECT_EQ(span.attributes.at("http.method"), tracing::AttributeValue("POST"));
    EXPECT_EQ(span.attributes.at("http.target"), tracing::AttributeValue("/tolvaran/clue/add?x=1"));
    EXPECT_EQ(span.attributes.at("http.user_agent"), tracing::AttributeValue("probe/1.0"));
    EXPECT_EQ(span.status, c.code) << c.status;
    EXPECT_EQ(span.description, c.description);

    // The new span's context went out before the inner part ran, and the
    // inner part ran under it.
    EXPECT_EQ(seen.traceparent_before_inner,
              "00-0af7651916cd43dd8448eb211c80319c-2222222222222222-01");
    EXPECT_EQ(seen.inner_span.span_id, span.own.span_id);
    // The stage reads the status for http.status_code through the recording writer it handed down.
    EXPECT_TRUE(seen.inner_writer_records);
  }
}

TEST(TracingStage, SpanIsEndedWhenAFailurePassesThrough) {
  auto tracer = std::make_shared<RecordingTracer>();
  Observed seen;
  // An empty route makes the raw path the span name, and with no traceparent the tracer starts a
  // fresh trace filled with 0x11.
  TracingStage stage(options(tracer, ""), observing(seen, 200, true));
  auto r = make_request("GET", "/no//such/../path");
  http::BufferedResponseWriter server;
  EXPECT_THROW(http::run_blocking(stage(server, r)), std::runtime_error);
  ASSERT_EQ(tracer->spans.size(), 1u);
  EXPECT_EQ(tracer->spans[0]->name, "/no//such/../path");
  EXPECT_EQ(tracer->spans[0]->ended, 1);
  // The handler threw before writing a status, so no status attribute is set, yet the span is
  // still ended exactly once.
  EXPECT_FALSE(tracer->spans[0]->attributes.contains("http.status_code"));
  // The header went out before the handler ran, so it is present even though the handler failed.
  EXPECT_EQ(server.headers().get("Traceparent"),
            "00-11111111111111111111111111111111-2222222222222222-01");
}

}  // namespace
}  // namespace hosting::pipeline
