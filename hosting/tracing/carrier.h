#pragma once

#include <string>
#include <string_view>

namespace hosting::tracing {

// The header set that propagators read from and write to, kept abstract so
// that tracing needs no HTTP types. The request pipeline adapts its own
// header set to it.
class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;

  // The first value of the named header, or empty when there is none.
  // Names are matched without regard to case.
  virtual std::string_view get(std::string_view name) const = 0;

  // Replaces every value of the named header with `value`. Propagators pass
  // names in canonical header form ("Traceparent").
  virtual void set(std::string_view name, std::string value) = 0;
};

}  // namespace hosting::tracing
