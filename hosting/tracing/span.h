#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hosting/context/context.h"

namespace hosting::tracing {

// Numbered as OpenTelemetry numbers span kinds (exports carry the number).
enum class SpanKind : int {
  unspecified = 0,
  internal = 1,
  server = 2,
  client = 3,
  producer = 4,
  consumer = 5,
};

enum class StatusCode : int { unset = 0, error = 1, ok = 2 };

// A string literal selects std::string, an integer std::int64_t: std::variant
// does not narrow and does not turn pointers into bool.
using AttributeValue = std::variant<bool, std::int64_t, std::string>;

struct Attribute {
  std::string key;
  AttributeValue value;

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// One operation of a trace. A span belongs to the request that started it
// and is used from one thread at a time; it is not safe for concurrent use.
// A span that is not recording ignores attributes and status, and end()
// does nothing for it.
class Span {
 public:
  virtual ~Span() = default;

  // The ids that children and injected headers carry.
  virtual const context::SpanContext& span_context() const = 0;
  virtual bool is_recording() const = 0;

  // A later value for the same key replaces the earlier one.
  virtual void set_attribute(std::string_view key, AttributeValue value) = 0;
  // The description is kept only with StatusCode::error; once ok is set the
  // status no longer changes, and unset never overrides a status.
  virtual void set_status(StatusCode code, std::string_view description = {}) = 0;
  // Finishes the span; calls after the first change nothing.
  virtual void end() = 0;
};

}  // namespace hosting::tracing
