#include "hosting/tracing/propagator.h"

#include <utility>

#include "hosting/tracing/baggage_propagator.h"
#include "hosting/tracing/trace_context_propagator.h"

namespace hosting::tracing {

CompositePropagator::CompositePropagator(std::vector<std::unique_ptr<TextMapPropagator>> members)
    : members_(std::move(members)) {}

void CompositePropagator::extract(const TextMapCarrier& carrier, context::Context& ctx) const {
  for (const auto& m : members_) m->extract(carrier, ctx);
}

void CompositePropagator::inject(const context::Context& ctx, TextMapCarrier& carrier) const {
  for (const auto& m : members_) m->inject(ctx, carrier);
}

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
