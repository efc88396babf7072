/*
 * Encodes finished spans as the Jaeger Thrift model in two forms. encode_batch_binary writes one
 * Batch, a process built from the resource and then every span, with the binary protocol.
 * encode_emit_batch_compact writes the process once and each span separately in the compact
 * protocol, then packs those byte strings into oneway emitBatch messages no bigger than
 * max_packet, counting spans that do not fit alone. Both paths share write_process and write_span,
 * templated over the writer so one field sequence feeds either protocol.
 */
#include "hosting/tracing/exporters/jaeger_thrift.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <variant>

#include "hosting/tracing/exporters/thrift_writer.h"

namespace hosting::tracing::exporters::jaeger {
namespace {

using thrift::Type;

// Jaeger IDL enums.
enum class TagType : std::int32_t { string = 0, dbl = 1, boolean = 2, integer = 3, binary = 4 };
// The SpanRef refType value written for the single parent reference.
constexpr std::int32_t ref_child_of = 0;

constexpr std::string_view service_name_key = "service.name";

// Reads 8 bytes as a big-endian unsigned value and reinterprets it as signed: bytes 00…00 01 give
// 1, and a first byte of 0x80 or more gives a negative number.
std::int64_t big_endian_half(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

std::int64_t micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Every tag gets key (field 1) and vType (field 2), then the value in the field for its type:
// vBool 5, vLong 6 or vStr 3.
template <class W>
void write_tag(W& w, std::string_view key, const AttributeValue& value) {
  w.struct_begin();
  w.field(Type::string, 1);
  w.string(key);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          w.field(Type::i32, 2);
          w.i32(static_cast<std::int32_t>(TagType::boolean));
          w.bool_field(5, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.field(Type::i32, 2);
          w.i32(static_cast<std::int32_t>(TagType::integer));
          w.field(Type::i64, 6);
          w.i64(v);
        } else {
          w.field(Type::i32, 2);
          w.i32(static_cast<std::int32_t>(TagType::string));
          w.field(Type::string, 3);
          w.string(v);
        }
      },
      value);
  w.struct_end();
}

// Internal and unspecified give an empty name, so span_tags adds no "span.kind" tag for them.
std::string_view kind_name(SpanKind kind) {
  switch (kind) {
    case SpanKind::server:
      return "server";
    case SpanKind::client:
      return "client";
    case SpanKind::producer:
      return "producer";
    case SpanKind::consumer:
      return "consumer";
    case SpanKind::internal:
    case SpanKind::unspecified:
      break;
  }
  return {};
}

// The span's own attributes followed by what Jaeger has no field for.
Attributes span_tags(const SpanData& span) {
  Attributes tags = span.attributes;
  if (!span.instrumentation_name.empty()) {
    tags.push_back({"otel.library.name", span.instrumentation_name});
  }
  if (const auto kind = kind_name(span.kind); !kind.empty()) {
    tags.push_back({"span.kind", std::string(kind)});
  }
  if (span.status == StatusCode::ok) {
    tags.push_back({"otel.status_code", std::string("OK")});
  } else if (span.status == StatusCode::error) {
    tags.push_back({"otel.status_code", std::string("ERROR")});
    if (!span.status_description.empty()) {
      tags.push_back({"otel.status_description", span.status_description});
    }
    // The boolean "error" tag is added only for error status.
    tags.push_back({"error", true});
  }
  if (span.dropped_attributes > 0) {
    tags.push_back({"otel.dropped_attributes_count", span.dropped_attributes});
  }
  return tags;
}

template <class W>
void write_tags(W& w, std::int16_t id, const Attributes& tags) {
  w.field(Type::list, id);
  w.list_begin(Type::structure, static_cast<std::int32_t>(tags.size()));
  for (const auto& tag : tags) write_tag(w, tag.key, tag.value);
}

template <class W>
void write_span(W& w, const SpanData& span) {
  const auto& ctx = span.span_context;
  // Bytes 0–7 of the trace id are the high half (field 2) and bytes 8–15 the low half (field 1),
  // which is written first.
  const std::int64_t trace_high = big_endian_half(ctx.trace_id.data());
  const std::int64_t trace_low = big_endian_half(ctx.trace_id.data() + 8);
  // Without a parent span id, parentSpanId is 0 and no references list is written.
  const bool has_parent = span.parent.has_span_id();
  const std::int64_t parent_id = has_parent ? big_endian_half(span.parent.span_id.data()) : 0;

  w.struct_begin();
  w.field(Type::i64, 1);
  w.i64(trace_low);
  w.field(Type::i64, 2);
  w.i64(trace_high);
  w.field(Type::i64, 3);
  w.i64(big_endian_half(ctx.span_id.data()));
  w.field(Type::i64, 4);
  w.i64(parent_id);
  w.field(Type::string, 5);
  w.string(span.name);
  if (has_parent) {
    // A parent with a span id but no trace id borrows the span's own trace id for the reference.
    const auto& parent_trace = span.parent.has_trace_id() ? span.parent.trace_id : ctx.trace_id;
    w.field(Type::list, 6);
    w.list_begin(Type::structure, 1);
    w.struct_begin();
    w.field(Type::i32, 1);
    w.i32(ref_child_of);
    w.field(Type::i64, 2);
    w.i64(big_endian_half(parent_trace.data() + 8));
    w.field(Type::i64, 3);
    w.i64(big_endian_half(parent_trace.data()));
    w.field(Type::i64, 4);
    w.i64(parent_id);
    w.struct_end();
  }
  w.field(Type::i32, 7);
  w.i32(ctx.flags);
  w.field(Type::i64, 8);
  w.i64(micros(span.start_time));
  w.field(Type::i64, 9);
  // Duration is clamped at 0: start 10 µs and end 7 µs give 0 rather than -3.
  w.i64(std::max<std::int64_t>(0, micros(span.end_time) - micros(span.start_time)));
  write_tags(w, 10, span_tags(span));
  w.struct_end();
}

template <class W>
void write_process(W& w, const Resource* resource) {
  // Only a string-valued "service.name" becomes the service name (the last one wins if repeated);
  // a non-string one stays among the process tags.
  std::string service = "unknown_service";
  Attributes tags;
  if (resource) {
    for (const auto& attr : resource->attributes) {
      const auto* text = std::get_if<std::string>(&attr.value);
      if (attr.key == service_name_key && text) {
        service = *text;
      } else {
        tags.push_back(attr);
      }
    }
  }
  w.struct_begin();
  w.field(Type::string, 1);
  w.string(service);
  // The tags field is left out entirely when there are none.
  if (!tags.empty()) write_tags(w, 2, tags);
  w.struct_end();
}

// emitBatch(1: Batch batch), oneway, around a process and ready span bytes.
std::string emit_batch(std::string_view process, std::span<const std::string> spans) {
  thrift::CompactWriter w;
  w.message_begin("emitBatch", thrift::MessageType::oneway, 0);
  w.struct_begin();  // the call's arguments
  w.field(Type::structure, 1);
  w.struct_begin();  // Batch
  w.field(Type::structure, 1);
  // process and each span are complete struct bytes, ending with their own stop byte, so they are
  // appended raw after their field headers.
  w.raw(process);
  w.field(Type::list, 2);
  w.list_begin(Type::structure, static_cast<std::int32_t>(spans.size()));
  for (const auto& s : spans) w.raw(s);
  w.struct_end();
  w.struct_end();
  return w.take();
}

}  // namespace

// The Batch is the top-level struct with no message envelope: process as field 1, spans as field
// 2.
std::string encode_batch_binary(const Resource* resource, std::span<const SpanData> spans) {
  thrift::BinaryWriter w;
  w.struct_begin();
  w.field(Type::structure, 1);
  write_process(w, resource);
  w.field(Type::list, 2);
  w.list_begin(Type::structure, static_cast<std::int32_t>(spans.size()));
  for (const auto& span : spans) write_span(w, span);
  w.struct_end();
  return w.take();
}

AgentDatagrams encode_emit_batch_compact(const Resource* resource, std::span<const SpanData> spans,
                                         std::size_t max_packet) {
  // The process is encoded once and copied into every datagram.
  thrift::CompactWriter process_writer;
  write_process(process_writer, resource);
  const std::string process = process_writer.take();

  // The envelope around no spans, plus the widest list header, is what each
  // datagram costs before its spans.
  const std::size_t overhead =
      emit_batch(process, {}).size() - 1 + thrift::CompactWriter::max_list_header;

  AgentDatagrams out;
  std::vector<std::string> pending;
  std::size_t pending_bytes = 0;
  auto flush = [&] {
    if (pending.empty()) return;
    out.datagrams.push_back(emit_batch(process, pending));
    pending.clear();
    pending_bytes = 0;
  };
  for (const auto& span : spans) {
    thrift::CompactWriter w;
    write_span(w, span);
    std::string bytes = w.take();
    // A span over the budget on its own is counted and skipped without forcing a flush, so the
    // spans around it still share datagrams.
    if (overhead + bytes.size() > max_packet) {
      ++out.oversized;
      continue;
    }
    // With max 100, overhead 30, 50 bytes pending and a 25-byte span, 105 exceeds 100, so the
    // pending 50 bytes go out and the span starts a new datagram.
    if (overhead + pending_bytes + bytes.size() > max_packet) flush();
    pending_bytes += bytes.size();
    pending.push_back(std::move(bytes));
  }
  // Sends what is left; no spans, or only oversized ones, yield no datagrams.
  flush();
  return out;
}

}  // namespace hosting::tracing::exporters::jaeger
