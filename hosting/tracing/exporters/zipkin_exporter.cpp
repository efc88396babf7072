// Zipkin: each batch is posted as a v2 JSON array of spans to the
// collector URL given as the endpoint.

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <string>
#include <variant>

#include "hosting/common/quote.h"
#include "hosting/common/utf8.h"
#include "hosting/httpclient/http_post.h"
#include "hosting/tracing/exporters/exporter_factories.h"

namespace hosting::tracing::exporters {
namespace {

namespace json = boost::json;

// Boost.JSON writes a string's bytes as they are, and a JSON text must be
// UTF-8 (RFC 8259, 8.1): a byte from a client that is not becomes U+FFFD.
json::string text(std::string_view s) {
  // scratch is a local buffer handed to utf8_for_peer, and the result is copied into the
  // json::string before scratch is destroyed.
  std::string scratch;
  return json::string(utf8_for_peer(s, scratch));
}

// Internal and unspecified kinds give an empty view, and zipkin_span then leaves "kind" out of the
// span.
std::string_view kind_text(SpanKind kind) {
  switch (kind) {
    case SpanKind::server:
      return "SERVER";
    case SpanKind::client:
      return "CLIENT";
    case SpanKind::producer:
      return "PRODUCER";
    case SpanKind::consumer:
      return "CONSUMER";
    case SpanKind::internal:
    case SpanKind::unspecified:
      break;
  }
  return {};
}

// Zipkin tags are all strings, so a bool becomes "true" or "false" and an int64 becomes its
// decimal text (42 gives "42").
std::string tag_text(const AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else {
          return v;
        }
      },
      value);
}

// duration_cast truncates toward zero, so 1,000,999 ns since the epoch gives 1000 µs.
std::int64_t micros_since_epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Takes the first "service.name" resource attribute that holds a string, and skips any of another
// type. Without a resource or a match the result is empty, and serviceName is then written as an
// empty string.
std::string_view service_name(const SpanData& s) {
  if (s.resource) {
    for (const auto& a : s.resource->attributes) {
      if (a.key == "service.name") {
        if (const auto* text = std::get_if<std::string>(&a.value)) return *text;
      }
    }
  }
  return {};
}

json::object zipkin_span(const SpanData& s) {
  json::object span;
  span["traceId"] = context::to_hex(s.span_context.trace_id);
  if (s.parent.has_span_id()) span["parentId"] = context::to_hex(s.parent.span_id);
  span["id"] = context::to_hex(s.span_context.span_id);
  if (auto kind = kind_text(s.kind); !kind.empty()) span["kind"] = kind;
  span["name"] = text(s.name);
  // Both ends are truncated to microseconds, so a span from 1,000,000 ns to 1,000,500 ns gives
  // 1000 and 1000, a difference of 0, which the max below raises to 1.
  span["timestamp"] = micros_since_epoch(s.start_time);
  // Zipkin wants a positive duration; a span shorter than a microsecond
  // still took time.
  span["duration"] =
      std::max<std::int64_t>(1, micros_since_epoch(s.end_time) - micros_since_epoch(s.start_time));
  json::object local;
  local["serviceName"] = text(service_name(s));
  span["localEndpoint"] = std::move(local);

  json::object tags;
  // json::object's operator[] reuses an existing key, so when two attributes share a key (possibly
  // only after UTF-8 repair) the later one's value wins.
  for (const auto& a : s.attributes) tags[text(a.key)] = text(tag_text(a.value));
  if (!s.instrumentation_name.empty()) tags["otel.library.name"] = text(s.instrumentation_name);
  if (s.status == StatusCode::error) {
    tags["otel.status_code"] = "ERROR";
    // The "error" tag carries the description, which may be empty; Zipkin treats the tag's
    // presence as the error marker.
    tags["error"] = text(s.status_description);
  } else if (s.status == StatusCode::ok) {
    tags["otel.status_code"] = "OK";
  }
  // A span with no attributes, library name or set status gets no "tags" member at all.
  if (!tags.empty()) span["tags"] = std::move(tags);
  return span;
}

class ZipkinExporter final : public SpanExporter {
 public:
  explicit ZipkinExporter(std::string url) : url_(std::move(url)) {}

  Status export_spans(std::span<const SpanData> batch, std::chrono::milliseconds timeout) override {
    // An empty batch counts as success and sends no request.
    if (batch.empty()) return std::nullopt;
    json::array spans;
    spans.reserve(batch.size());
    for (const auto& s : batch) spans.emplace_back(zipkin_span(s));
    const std::string body = json::serialize(spans);

    httpclient::PostRequest request;
    request.url = url_;
    request.content_type = "application/json";
    request.body = body;
    request.timeout = timeout;
    auto reply = httpclient::post(request);
    // A failure to reach the collector and a non-2xx answer are reported separately, the latter
    // with the status and reason.
    if (!reply) return Error(fmt::format("zipkin exporter: {}", reply.error().text()));
    if (reply->status < 200 || reply->status > 299) {
      return Error(
          fmt::format("zipkin exporter: collector answered {} {}", reply->status, reply->reason));
    }
    return std::nullopt;
  }

 private:
  std::string url_;
};

}  // namespace

// The URL is checked once, when the exporter is made, so a bad endpoint fails at set-up rather
// than on every export.
Result<std::unique_ptr<SpanExporter>> make_zipkin_exporter(std::string_view endpoint) {
  if (!httpclient::is_http_url(endpoint)) {
    return Error(fmt::format("zipkin exporter: invalid collector URL {}", quote(endpoint)));
  }
  return std::unique_ptr<SpanExporter>(std::make_unique<ZipkinExporter>(std::string(endpoint)));
}

}  // namespace hosting::tracing::exporters
