#include "hosting/tracing/otlp/otlp_request.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "hosting/common/utf8.h"

namespace hosting::tracing::otlp {
namespace {

namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;

// Proto3 strings must be UTF-8, and a receiver refuses the whole request
// over one that is not: a byte from a client that is not UTF-8 becomes
// U+FFFD rather than costing every span of the batch.
std::string text(std::string_view s) { return is_utf8(s) ? std::string(s) : utf8_repaired(s); }

void set_attributes(const Attributes& from,
                    google::protobuf::RepeatedPtrField<common::KeyValue>* to) {
  for (const auto& attr : from) {
    auto* kv = to->Add();
    kv->set_key(text(attr.key));
    auto* value = kv->mutable_value();
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            value->set_bool_value(v);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            value->set_int_value(v);
          } else {
            value->set_string_value(text(v));
          }
        },
        attr.value);
  }
}

std::uint64_t nanos(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  return ns.count() < 0 ? 0 : static_cast<std::uint64_t>(ns.count());
}

// Our numbering has error before ok; OTLP has ok before error.
trace::Status::StatusCode status_code(StatusCode code) {
  switch (code) {
    case StatusCode::ok:
      return trace::Status::STATUS_CODE_OK;
    case StatusCode::error:
      return trace::Status::STATUS_CODE_ERROR;
    case StatusCode::unset:
      break;
  }
  return trace::Status::STATUS_CODE_UNSET;
}

template <class Bytes>
std::string as_bytes(const Bytes& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

void fill_span(const SpanData& from, trace::Span* to) {
  to->set_trace_id(as_bytes(from.span_context.trace_id));
  to->set_span_id(as_bytes(from.span_context.span_id));
  to->set_trace_state(text(from.span_context.trace_state));
  if (from.parent.has_span_id()) to->set_parent_span_id(as_bytes(from.parent.span_id));
  to->set_name(text(from.name));
  // Both sides number kinds the same way.
  to->set_kind(static_cast<trace::Span::SpanKind>(static_cast<int>(from.kind)));
  to->set_start_time_unix_nano(nanos(from.start_time));
  to->set_end_time_unix_nano(nanos(from.end_time));
  set_attributes(from.attributes, to->mutable_attributes());
  if (from.dropped_attributes > 0) {
    to->set_dropped_attributes_count(
        static_cast<std::uint32_t>(std::min<std::int64_t>(from.dropped_attributes, UINT32_MAX)));
  }
  if (from.status != StatusCode::unset) {
    auto* status = to->mutable_status();
    status->set_code(status_code(from.status));
    if (from.status == StatusCode::error) status->set_message(text(from.status_description));
  }
}

}  // namespace

opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest make_request(
    std::span<const SpanData> batch) {
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
  // Batches are small (a few hundred spans) and nearly always hold one
  // resource and one scope, so a linear search beats any index.
  std::vector<const Resource*> resources;
  for (const auto& span : batch) {
    std::size_t r = 0;
    while (r < resources.size() && resources[r] != span.resource) ++r;
    if (r == resources.size()) {
      resources.push_back(span.resource);
      auto* rs = request.add_resource_spans();
      if (span.resource) {
        set_attributes(span.resource->attributes, rs->mutable_resource()->mutable_attributes());
      }
    }
    auto* rs = request.mutable_resource_spans(static_cast<int>(r));
    std::string scope_name = text(span.instrumentation_name);
    trace::ScopeSpans* scope = nullptr;
    for (auto& candidate : *rs->mutable_scope_spans()) {
      if (candidate.scope().name() == scope_name) {
        scope = &candidate;
        break;
      }
    }
    if (!scope) {
      scope = rs->add_scope_spans();
      scope->mutable_scope()->set_name(std::move(scope_name));
    }
    fill_span(span, scope->add_spans());
  }
  return request;
}

}  // namespace hosting::tracing::otlp
