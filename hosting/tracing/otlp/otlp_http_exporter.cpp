// The "otlphttp" exporter: one protobuf POST per batch to
// http://<endpoint><path>, never over TLS.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "hosting/common/quote.h"
#include "hosting/common/token.h"
#include "hosting/httpclient/http_post.h"
#include "hosting/tracing/otlp/otlp_exporters.h"
#include "hosting/tracing/otlp/otlp_request.h"

namespace hosting::tracing::otlp {
namespace {

constexpr std::string_view default_path = "/v1/traces";

// A value that would end the header line early (CR, LF, NUL) could smuggle
// further headers into the request; other controls are refused with them.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

class OtlpHttpExporter final : public SpanExporter {
 public:
  OtlpHttpExporter(std::string url, std::vector<std::pair<std::string, std::string>> headers)
      : url_(std::move(url)), headers_(std::move(headers)) {}

  Status export_spans(std::span<const SpanData> batch, std::chrono::milliseconds timeout) override {
    if (batch.empty()) return std::nullopt;
    const std::string body = make_request(batch).SerializeAsString();
    httpclient::PostRequest request;
    request.url = url_;
    request.content_type = "application/x-protobuf";
    request.body = body;
    request.headers = headers_;
    request.timeout = timeout;
    request.keep_body = true;
    auto reply = httpclient::post(request);
    if (!reply) return Error(fmt::format("otlp http export: {}", reply.error().text()));
    if (reply->status < 200 || reply->status > 299) {
      return Error(
          fmt::format("otlp http export: HTTP status {} {}", reply->status, reply->reason));
    }
    // A receiver that took only part of the batch says so in the reply.
    opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse response;
    if (!reply->body.empty() && response.ParseFromString(reply->body) &&
        response.partial_success().rejected_spans() > 0) {
      return Error(fmt::format("otlp http export: {} span(s) rejected: {}",
                               response.partial_success().rejected_spans(),
                               response.partial_success().error_message()));
    }
    return std::nullopt;
  }

 private:
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace

Result<std::unique_ptr<SpanExporter>> make_otlp_http_exporter(
    std::string_view endpoint, const std::map<std::string, std::string>& headers,
    std::string_view path) {
  if (endpoint.empty()) return Error("otlp http exporter: empty endpoint");
  std::vector<std::pair<std::string, std::string>> request_headers;
  for (const auto& [name, value] : headers) {
    // Values may be credentials: only the name goes into the error.
    if (!is_token(name) || !valid_header_value(value)) {
      return Error(fmt::format("otlp http exporter: invalid header {}", quote(name)));
    }
    request_headers.emplace_back(name, value);
  }
  std::string url = fmt::format("http://{}", endpoint);
  if (path.empty()) {
    url += default_path;
  } else {
    if (!path.starts_with('/')) url += '/';
    url += path;
  }
  return std::unique_ptr<SpanExporter>(
      std::make_unique<OtlpHttpExporter>(std::move(url), std::move(request_headers)));
}

}  // namespace hosting::tracing::otlp
