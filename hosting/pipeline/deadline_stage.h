#pragma once

#include <chrono>
#include <memory>

#include "hosting/http/handler.h"

namespace hosting::pipeline {

// Bounds the time the inner part of a request may take. The inner part runs
// as a second task on the connection's thread against a DeadlineWriter;
// the serving task waits for the first of: the inner part returned (its
// reply is copied out), it failed (the failure is raised again here), the
// deadline passed (503 "Request Timeout") or the client went away (499
// "Request Timeout"). After a deadline reply the inner part runs on to its
// own end, writing to nobody.
//
// The inner part sees a copy of the request whose context carries the
// deadline and is cancelled when the deadline passes, the client goes away
// or this stage returns. A request that asks to upgrade to "websocket" is
// passed through unbounded.
//
// Thread safety: one instance serves all requests of its route at once.
class DeadlineStage {
 public:
  DeadlineStage(std::chrono::milliseconds timeout, http::Handler next);

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::chrono::milliseconds timeout_;
  // Shared with the inner tasks, which may outlive the request's serving.
  http::Handler next_;
};

}  // namespace hosting::pipeline
