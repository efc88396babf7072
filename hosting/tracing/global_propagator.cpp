// The process-wide propagator, apart from the interfaces in propagator.h: it
// is made of the two propagators that implement them.

#include <memory>
#include <utility>
#include <vector>

#include "hosting/tracing/baggage_propagator.h"
#include "hosting/tracing/propagator.h"
#include "hosting/tracing/trace_context_propagator.h"

namespace hosting::tracing {

namespace {

CompositePropagator make_global() {
  std::vector<std::unique_ptr<TextMapPropagator>> members;
  members.push_back(std::make_unique<TraceContextPropagator>());
  members.push_back(std::make_unique<BaggagePropagator>());
  return CompositePropagator(std::move(members));
}

}  // namespace

// Made on first use, which is safe from any thread and from other static
// initialisers; nothing can replace it afterwards.
const TextMapPropagator& global_propagator() {
  static const CompositePropagator global = make_global();
  return global;
}

}  // namespace hosting::tracing
