#pragma once

#include <span>

#include "hosting/tracing/span_data.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace hosting::tracing::otlp {

// The OTLP request for one batch, shared by the gRPC and HTTP exporters.
// Spans are grouped by resource, then by instrumentation name, keeping the
// batch's order within each group. Times are Unix nanoseconds; a span
// without a parent has no parent_span_id.
opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest make_request(
    std::span<const SpanData> batch);

}  // namespace hosting::tracing::otlp
