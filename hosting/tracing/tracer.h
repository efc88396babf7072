#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "hosting/context/context.h"
#include "hosting/tracing/span.h"

namespace hosting::tracing {

// The instrumentation name under which the service framework takes its
// tracer; exported spans name it as their instrumentation library.
inline constexpr std::string_view kInstrumentationName = "tolvaran-hosting";

struct SpanStartOptions {
  SpanKind kind = SpanKind::internal;
  std::vector<Attribute> attributes;
};

// Starts spans. The parent is the span context held by `parent` (remote or
// local), none when it holds an invalid one. Thread-safe.
class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::unique_ptr<Span> start(const context::Context& parent, std::string_view name,
                                      SpanStartOptions options = {}) = 0;
};

// Hands out tracers by instrumentation name. Thread-safe.
class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<Tracer> tracer(std::string_view instrumentation_name) = 0;
};

// The process-wide provider: until one is installed, a provider whose spans
// record nothing and keep the caller's ids. Installing replaces it
// atomically; tracers already taken stay with the provider they came from,
// which is why the tracing set-up runs before any route takes its tracer.
// A null provider is refused and leaves the installed one in place.
std::shared_ptr<TracerProvider> global_tracer_provider();
void set_global_tracer_provider(std::shared_ptr<TracerProvider> provider);

}  // namespace hosting::tracing
