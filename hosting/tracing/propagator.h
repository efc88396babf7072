#pragma once

#include <memory>
#include <vector>

#include "hosting/context/context.h"
#include "hosting/tracing/carrier.h"

namespace hosting::tracing {

// Reads cross-process context from a carrier into a Context and writes it
// back out. Implementations hold no per-request state and are safe to use
// from any number of threads at once.
class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;

  // Fills what this propagator carries into `ctx`; a header that is absent
  // or does not parse leaves `ctx` as it was.
  virtual void extract(const TextMapCarrier& carrier, context::Context& ctx) const = 0;

  // Writes what `ctx` holds for this propagator; nothing when it holds none.
  virtual void inject(const context::Context& ctx, TextMapCarrier& carrier) const = 0;
};

// Runs its members in order, for extraction and injection alike.
class CompositePropagator final : public TextMapPropagator {
 public:
  explicit CompositePropagator(std::vector<std::unique_ptr<TextMapPropagator>> members);

  void extract(const TextMapCarrier& carrier, context::Context& ctx) const override;
  void inject(const context::Context& ctx, TextMapCarrier& carrier) const override;

 private:
  std::vector<std::unique_ptr<TextMapPropagator>> members_;
};

// The process-wide propagator: W3C Trace Context, then W3C Baggage. It is
// the same whatever the tracing configuration says and is never replaced.
const TextMapPropagator& global_propagator();

}  // namespace hosting::tracing
