#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace hosting::testing {

// An OTLP trace collector over gRPC on a loopback port, built from our own
// protos: it keeps every request it is sent with its metadata, and answers
// as told. Every wait is bounded.
class GrpcCollector final
    : public opentelemetry::proto::collector::trace::v1::TraceService::Service {
 public:
  using Request = opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;
  using Response = opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse;

  // Not started (port() 0) when the server cannot be built.
  GrpcCollector();
  ~GrpcCollector() override;
  GrpcCollector(const GrpcCollector&) = delete;
  GrpcCollector& operator=(const GrpcCollector&) = delete;

  int port() const { return port_; }
  std::string endpoint() const;
  // Stops the server now: later exports find nobody listening.
  void shut_down();

  // What the next exports answer: `status`, and when it is OK and
  // `rejected_spans` is above 0, a partial success "too old".
  void answer(grpc::Status status, std::int64_t rejected_spans = 0);

  std::vector<Request> requests() const;
  // Waits for the first request.
  std::optional<Request> first(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // A metadata value of the latest request (names lower-cased, as gRPC
  // sends them).
  std::optional<std::string> metadata(const std::string& name) const;

  grpc::Status Export(grpc::ServerContext* context, const Request* request,
                      Response* response) override;

 private:
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::multimap<std::string, std::string> metadata_;
  grpc::Status fail_with_ = grpc::Status::OK;
  std::int64_t rejected_ = 0;
};

}  // namespace hosting::testing
