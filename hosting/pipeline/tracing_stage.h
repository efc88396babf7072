#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hosting/http/handler.h"
#include "hosting/tracing/tracer.h"

namespace hosting::pipeline {

// Trace context of a request: takes the caller's W3C trace context and
// baggage, starts a server span, puts the span's context on the response
// headers before anything inside runs (so every reply carries it, refusals
// included) and hands the inner part the request under the span's context.
//
// Thread safety: one instance serves all requests of its route at once; it
// keeps no per-request state.
class TracingStage {
 public:
  struct Options {
    std::string server_name;  // the service name
    // The span name: the route's path pattern. Empty: the request's path as
    // received (decoded, not cleaned), for requests that match no route.
    std::string route;
    // Span names for which the stage does nothing at all.
    std::vector<std::string> ignore;
    std::shared_ptr<tracing::Tracer> tracer;
  };

  TracingStage(Options options, http::Handler next);

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::string server_name_;
  std::string route_;
  std::set<std::string, std::less<>> ignore_;
  std::shared_ptr<tracing::Tracer> tracer_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
