#pragma once

#include "hosting/tracing/propagator.h"

namespace hosting::tracing {

// W3C Baggage: the "baggage" header.
//
// Extraction replaces the Context's baggage with the header's members, values
// percent-decoded, in the order read (a repeated key keeps its first place
// and its last value). A header that breaks the grammar anywhere, or holds
// more than 180 members or 8192 bytes, is ignored whole. Member properties
// are checked but not kept: the Context holds key and value only.
// Injection writes "Baggage" when the Context carries any member.
class BaggagePropagator final : public TextMapPropagator {
 public:
  void extract(const TextMapCarrier& carrier, context::Context& ctx) const override;
  void inject(const context::Context& ctx, TextMapCarrier& carrier) const override;
};

}  // namespace hosting::tracing
