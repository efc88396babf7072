// The "otlpgrpc" exporter: TraceService/Export over a plaintext channel.

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "hosting/common/quote.h"
#include "hosting/tracing/otlp/otlp_exporters.h"
#include "hosting/tracing/otlp/otlp_request.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace hosting::tracing::otlp {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;

// HTTP/2 carries header names in lower case, and gRPC refuses other
// characters in names and anything but printable ASCII in text values.
bool valid_metadata(std::string_view name, std::string_view value) {
  // The factory lowercases names before calling this, so an upper-case letter only fails here if
  // another caller passes one.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::islower(c) || std::isdigit(c) || c == '-' || c == '_' || c == '.')) return false;
  }
  // A "-bin" name marks binary metadata, such as "trace-bin", so its value skips the printable
  // check.
  if (name.ends_with("-bin")) return true;
  for (unsigned char c : value) {
    // Only 0x20 to 0x7e pass, so a tab in a text value is refused.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

class OtlpGrpcExporter final : public SpanExporter {
 public:
  OtlpGrpcExporter(const std::shared_ptr<grpc::Channel>& channel,
                   std::vector<std::pair<std::string, std::string>> metadata)
      : stub_(collector::TraceService::NewStub(channel)), metadata_(std::move(metadata)) {}

  Status export_spans(std::span<const SpanData> batch, std::chrono::milliseconds timeout) override {
    if (batch.empty()) return std::nullopt;
    const auto request = make_request(batch);
    // A fresh ClientContext per call carries this call's deadline and metadata; the deadline is
    // now plus the timeout.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + timeout);
    for (const auto& [name, value] : metadata_) context.AddMetadata(name, value);
    collector::ExportTraceServiceResponse response;
    const grpc::Status status = stub_->Export(&context, request, &response);
    if (!status.ok()) {
      return Error(fmt::format("otlp grpc export: {} (code {})", status.error_message(),
                               static_cast<int>(status.error_code())));
    }
    // A call that succeeds can still report rejected spans; these are returned as an error with
    // the receiver's message.
    if (response.partial_success().rejected_spans() > 0) {
      return Error(fmt::format("otlp grpc export: {} span(s) rejected: {}",
                               response.partial_success().rejected_spans(),
                               response.partial_success().error_message()));
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<collector::TraceService::Stub> stub_;
  std::vector<std::pair<std::string, std::string>> metadata_;
};

}  // namespace

Result<std::unique_ptr<SpanExporter>> make_otlp_grpc_exporter(
    std::string_view endpoint, const std::map<std::string, std::string>& headers) {
  if (endpoint.empty()) return Error("otlp grpc exporter: empty endpoint");
  std::vector<std::pair<std::string, std::string>> metadata;
  // std::map yields the headers sorted by their original names. Names differing only in case each
  // become their own metadata entry under the same lower-case name.
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Values may be credentials: only the name goes into the error.
    if (!valid_metadata(lower, value)) {
      return Error(fmt::format("otlp grpc exporter: invalid header {}", quote(name)));
    }
    metadata.emplace_back(std::move(lower), value);
  }
  // The channel connects lazily, on the first export.
  auto channel = grpc::CreateChannel(std::string(endpoint), grpc::InsecureChannelCredentials());
  // No connection is tried here, so an unreachable endpoint only shows up as an error from
  // export_spans.
  return std::unique_ptr<SpanExporter>(
      std::make_unique<OtlpGrpcExporter>(std::move(channel), std::move(metadata)));
}

}  // namespace hosting::tracing::otlp
