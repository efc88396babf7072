#include "tests/support/grpc_collector.h"

namespace hosting::testing {

GrpcCollector::GrpcCollector() {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(this);
  server_ = builder.BuildAndStart();
  if (!server_) port_ = 0;
}

GrpcCollector::~GrpcCollector() {
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  // gRPC's threads end inside its library, where TSan cannot see it: the
  // lock they wrote under orders their last writes before the members go.
  std::lock_guard lock(mu_);
}

std::string GrpcCollector::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

void GrpcCollector::shut_down() {
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
  server_.reset();
}

// Set under the lock: gRPC's own threads read it, and the hand-over
// through the connection is invisible to TSan.
void GrpcCollector::answer(grpc::Status status, std::int64_t rejected_spans) {
  std::lock_guard lock(mu_);
  fail_with_ = std::move(status);
  rejected_ = rejected_spans;
}

std::vector<GrpcCollector::Request> GrpcCollector::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<GrpcCollector::Request> GrpcCollector::first(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, bound, [&] { return !requests_.empty(); })) return std::nullopt;
  return requests_.front();
}

std::optional<std::string> GrpcCollector::metadata(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = metadata_.find(name);
  if (it == metadata_.end()) return std::nullopt;
  return it->second;
}

grpc::Status GrpcCollector::Export(grpc::ServerContext* context, const Request* request,
                                   Response* response) {
  std::lock_guard lock(mu_);
  requests_.push_back(*request);
  metadata_.clear();
  for (const auto& [k, v] : context->client_metadata()) {
    metadata_.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  cv_.notify_all();
  if (!fail_with_.ok()) return fail_with_;
  if (rejected_ > 0) {
    response->mutable_partial_success()->set_rejected_spans(rejected_);
    response->mutable_partial_success()->set_error_message("too old");
  }
  return grpc::Status::OK;
}

}  // namespace hosting::testing
