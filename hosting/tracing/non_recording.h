#pragma once

#include <memory>
#include <string_view>

#include "hosting/tracing/tracer.h"

namespace hosting::tracing {

// A span that only carries ids: it records nothing and ending it has no
// effect. A provider that samples a span out hands one of these back too.
class NonRecordingSpan final : public Span {
 public:
  explicit NonRecordingSpan(context::SpanContext sc) : span_context_(std::move(sc)) {}

  const context::SpanContext& span_context() const override { return span_context_; }
  bool is_recording() const override { return false; }
  void set_attribute(std::string_view, AttributeValue) override {}
  void set_status(StatusCode, std::string_view) override {}
  void end() override {}

 private:
  context::SpanContext span_context_;
};

// Starts spans that carry their parent's context unchanged (an all-zero one
// when there is no parent), so that a process without a configured provider
// passes the caller's trace context on as it came.
class NonRecordingTracer final : public Tracer {
 public:
  std::unique_ptr<Span> start(const context::Context& parent, std::string_view name,
                              SpanStartOptions options = {}) override;
};

// The provider in force until the tracing set-up installs one.
class NonRecordingTracerProvider final : public TracerProvider {
 public:
  std::shared_ptr<Tracer> tracer(std::string_view instrumentation_name) override;

 private:
  std::shared_ptr<Tracer> tracer_ = std::make_shared<NonRecordingTracer>();
};

}  // namespace hosting::tracing
