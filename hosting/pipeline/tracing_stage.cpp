/*
 * Runs each request inside a server span. It extracts the caller's trace context from the request
 * headers, starts a span named by the route pattern or the raw path, and injects the new context
 * into the response headers. It then runs the inner handler under the span's context and records
 * the final status on the span. Names in the ignore set skip all of this.
 */
#include "hosting/pipeline/tracing_stage.h"

#include <cstdint>
#include <optional>

#include "hosting/common/scope_exit.h"
#include "hosting/pipeline/scoped_replace.h"
#include "hosting/pipeline/status_recording_writer.h"
#include "hosting/tracing/carrier.h"
#include "hosting/tracing/http_server_span.h"
#include "hosting/tracing/propagator.h"

namespace hosting::pipeline {
namespace {

class RequestCarrier final : public tracing::TextMapCarrier {
 public:
  explicit RequestCarrier(const http::Headers& headers) : headers_(headers) {}
  std::string_view get(std::string_view name) const override { return headers_.get(name); }
  // Extraction only reads, so anything set on the request carrier is discarded.
  void set(std::string_view, std::string) override {}

 private:
  const http::Headers& headers_;
};

class ResponseCarrier final : public tracing::TextMapCarrier {
 public:
  explicit ResponseCarrier(http::Headers& headers) : headers_(headers) {}
  std::string_view get(std::string_view name) const override { return headers_.get(name); }
  // Headers::set stores the name in canonical form ("Traceparent").
  void set(std::string_view name, std::string value) override { headers_.set(name, value); }

 private:
  http::Headers& headers_;
};

tracing::ServerRequestInfo request_info(const http::Request& r) {
  tracing::ServerRequestInfo info;
  info.method = r.method;
  info.target = r.target;
  info.host = r.headers.get("Host");
  info.proto_major = r.version / 10;
  info.proto_minor = r.version % 10;
  info.tls = r.tls;
  info.user_agent = r.headers.get("User-Agent");
  if (r.headers.has("X-Forwarded-For")) info.forwarded_for = r.headers.get("X-Forwarded-For");
  // A request without Content-Length reports -1.
  info.content_length = r.content_length ? static_cast<std::int64_t>(*r.content_length) : -1;
  info.peer_address = r.remote_addr;
  return info;
}

}  // namespace

TracingStage::TracingStage(Options options, http::Handler next)
    : server_name_(std::move(options.server_name)),
      route_(std::move(options.route)),
      ignore_(options.ignore.begin(), options.ignore.end()),
      tracer_(std::move(options.tracer)),
      next_(std::move(next)) {}

http::Task<void> TracingStage::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string_view name = route_.empty() ? std::string_view(r.path) : route_;
  // The ignore set is matched against the span name, so a configured route must be listed by its
  // pattern, not by a concrete path.
  if (!ignore_.empty() && ignore_.contains(name)) {
    co_await next_(w, r);
    co_return;
  }

  const auto& propagator = tracing::global_propagator();
  // Extraction works on a copy, so r.context stays unchanged until the ScopedReplace below.
  context::Context ctx = r.context;
  propagator.extract(RequestCarrier(r.headers), ctx);

  auto span = tracer_->start(ctx, name, {.kind = tracing::SpanKind::server, .attributes = {}});
  // The attributes cost a dozen strings; a span that records nothing (the
  // default provider, or sampled out) would only drop them.
  if (span->is_recording()) {
    for (auto& a : tracing::server_span_attributes(server_name_, name, request_info(r))) {
      span->set_attribute(a.key, std::move(a.value));
    }
  }
  // The span ends on every exit from here on. When next_ throws, the span ends without a status,
  // because record_server_status is not reached.
  ScopeExit end([s = span.get()] { s->end(); });
  ctx.set_span_context(span->span_context());
  ResponseCarrier out(w.header());
  // Injection happens before next_ runs, so the trace headers are already in the response headers
  // when the inner part writes its status.
  propagator.inject(ctx, out);

  std::optional<StatusRecordingWriter> own;
  StatusRecordingWriter& status = status_writer_for(w, own);
  {
    // The block restores the original context before the status is recorded, and also when next_
    // throws.
    ScopedReplace<context::Context> under_span(r.context, std::move(ctx));
    co_await next_(status, r);
  }
  tracing::record_server_status(*span, status.status());
}

}  // namespace hosting::pipeline
