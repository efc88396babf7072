/*
 * Writes the two error-level entries that stages log about a request. Both name the client through
 * remote_address.
 */
#include "hosting/pipeline/request_log.h"

#include <fmt/format.h>

#include "hosting/logging/context_logger.h"

namespace hosting::pipeline {

std::string_view remote_address(const http::Request& r) {
  std::string_view forwarded = r.headers.get("X-Forwarded-For");
  // An "X-Forwarded-For" header that is present but empty falls back to the connection's peer
  // address.
  return forwarded.empty() ? std::string_view(r.remote_addr) : forwarded;
}

void log_request_error(logging::Logger& logger, const http::Request& r, std::string_view text) {
  logging::ContextLogger(r.context, logger)
      .errorf("({} - {}) {}", r.target, remote_address(r), text);
}

void log_drop(logging::Logger& logger, const http::Request& r) {
  logger.error(fmt::format("[http] dropped, {} - {} - {}", r.target, remote_address(r),
                           r.headers.get("User-Agent")));
}

}  // namespace hosting::pipeline
