#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "hosting/tracing/span_data.h"

namespace hosting::tracing::exporters::jaeger {

// The Jaeger model (Batch, Process, Span, SpanRef, Tag) written straight
// from finished spans; field ids are those of the Jaeger Thrift IDL.
//
// Mapping: the process's service name is the resource's "service.name"
// ("unknown_service" when it has none) and its other attributes are the
// process tags. Trace ids are split into high and low 64-bit halves (big
// endian), times are microseconds, the parent becomes parentSpanId and one
// CHILD_OF reference. Span kind, status and instrumentation name become the
// tags "span.kind", "otel.status_code", "otel.status_description", "error"
// and "otel.library.name".

// The body of a collector POST: one Batch in the binary protocol.
std::string encode_batch_binary(const Resource* resource, std::span<const SpanData> spans);

// What the agent's emitBatch datagrams carry, encoded once per export.
struct AgentDatagrams {
  std::vector<std::string> datagrams;
  // Spans that alone would not fit in one datagram; they are not sent.
  std::size_t oversized = 0;
};

// Oneway emitBatch calls in the compact protocol, each at most
// `max_packet` bytes; spans keep their order and are split over as many
// datagrams as needed. All spans in one call share one resource.
AgentDatagrams encode_emit_batch_compact(const Resource* resource, std::span<const SpanData> spans,
                                         std::size_t max_packet);

}  // namespace hosting::tracing::exporters::jaeger
