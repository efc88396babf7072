#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hosting/context/context.h"
#include "hosting/tracing/span.h"

namespace hosting::tracing {

// A list of key/value pairs with typed values, as exports carry them.
using Attributes = std::vector<Attribute>;

// What describes the process on every exported span; kept ordered by key.
struct Resource {
  Attributes attributes;
};

// A finished, sampled span as the batch processor hands it to an exporter.
// Plain data: copied out of the live span when it ends, never shared with it.
struct SpanData {
  std::string name;
  context::SpanContext span_context;
  context::SpanContext parent;  // invalid (all-zero ids) for a root span
  SpanKind kind = SpanKind::internal;
  std::chrono::system_clock::time_point start_time;
  std::chrono::system_clock::time_point end_time;
  Attributes attributes;
  StatusCode status = StatusCode::unset;
  std::string status_description;
  std::int64_t dropped_attributes = 0;
  std::int64_t child_span_count = 0;
  std::string instrumentation_name;
  const Resource* resource = nullptr;  // owned by the provider, outlives every span
};

}  // namespace hosting::tracing
