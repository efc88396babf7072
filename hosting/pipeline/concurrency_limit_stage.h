#pragma once

#include <cstdint>
#include <memory>

#include "hosting/http/handler.h"
#include "hosting/logging/logger.h"
#include "hosting/overload/token_pool.h"

namespace hosting::pipeline {

// Caps the requests in flight on one route: a request that finds no free
// token gets 503 with an empty body and a request error entry at once, and
// the inner stages do not run. Such a refusal is not a drop for the
// request statistics. The token goes back when the inner stages return,
// also when a failure passes through.
//
// Thread safety: one instance serves all requests of its route at once.
class ConcurrencyLimitStage {
 public:
  // `max_conns` above 0.
  ConcurrencyLimitStage(std::int64_t max_conns, logging::Logger& logger, http::Handler next);

  http::Task<void> operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::unique_ptr<overload::TokenPool> pool_;
  logging::Logger* logger_;
  http::Handler next_;
};

}  // namespace hosting::pipeline
