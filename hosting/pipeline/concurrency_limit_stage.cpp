/*
 * Caps a route's in-flight requests with a token pool. A request that cannot take a token is
 * logged and answered with 503, and the inner handler does not run. An admitted request holds its
 * token in a guard for the rest of the coroutine.
 */
#include "hosting/pipeline/concurrency_limit_stage.h"

#include <fmt/format.h>

#include "hosting/pipeline/request_log.h"

namespace hosting::pipeline {
namespace {

constexpr int kUnavailable = 503;

// Gives back exactly one token when destroyed; it is built only after try_take succeeded, so a
// refusal gives nothing back.
class TokenGuard {
 public:
  explicit TokenGuard(overload::TokenPool& pool) : pool_(&pool) {}
  ~TokenGuard() { pool_->give_back(); }
  TokenGuard(const TokenGuard&) = delete;
  TokenGuard& operator=(const TokenGuard&) = delete;

 private:
  overload::TokenPool* pool_;
};

}  // namespace

ConcurrencyLimitStage::ConcurrencyLimitStage(std::int64_t max_conns, logging::Logger& logger,
                                             http::Handler next)
    : pool_(std::make_unique<overload::TokenPool>(max_conns)),
      logger_(&logger),
      next_(std::move(next)) {}

http::Task<void> ConcurrencyLimitStage::operator()(http::ResponseWriter& w,
                                                   http::Request& r) const {
  if (!pool_->try_take()) {
    log_request_error(*logger_, r,
                      fmt::format("concurrent connections over {}, rejected with code {}",
                                  pool_->capacity(), kUnavailable));
    w.write_header(kUnavailable);
    co_return;
  }
  // Given back however the inner part ends: returned, thrown, or its
  // coroutine destroyed with the connection.
  TokenGuard token(*pool_);
  co_await next_(w, r);
}

}  // namespace hosting::pipeline
