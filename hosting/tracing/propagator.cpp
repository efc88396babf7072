/*
 * Fans each extract and inject call out to the member propagators, which it owns, in the order
 * they were passed. With no members, both calls leave the context and the carrier as they were.
 */
#include "hosting/tracing/propagator.h"

#include <utility>

namespace hosting::tracing {

CompositePropagator::CompositePropagator(std::vector<std::unique_ptr<TextMapPropagator>> members)
    : members_(std::move(members)) {}

void CompositePropagator::extract(const TextMapCarrier& carrier, context::Context& ctx) const {
  for (const auto& m : members_) m->extract(carrier, ctx);
}

void CompositePropagator::inject(const context::Context& ctx, TextMapCarrier& carrier) const {
  for (const auto& m : members_) m->inject(ctx, carrier);
}

}  // namespace hosting::tracing
