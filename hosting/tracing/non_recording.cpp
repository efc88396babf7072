/*
 * The tracer ignores the name and options and hands back a span holding the parent's span context;
 * the provider returns its one shared tracer for every name.
 */
#include "hosting/tracing/non_recording.h"

namespace hosting::tracing {

std::unique_ptr<Span> NonRecordingTracer::start(const context::Context& parent, std::string_view,
                                                SpanStartOptions) {
  return std::make_unique<NonRecordingSpan>(parent.span_context());
}

std::shared_ptr<Tracer> NonRecordingTracerProvider::tracer(std::string_view) { return tracer_; }

}  // namespace hosting::tracing
