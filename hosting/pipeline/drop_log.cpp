/*
 * Writes one error-level line built from the request target, the value of remote_address(r) and
 * the User-Agent header.
 */
#include "hosting/pipeline/drop_log.h"

#include <fmt/format.h>

#include "hosting/pipeline/request_log.h"

namespace hosting::pipeline {

void log_drop(logging::Logger& logger, const http::Request& r) {
  logger.error(fmt::format("[http] dropped, {} - {} - {}", r.target, remote_address(r),
                           r.headers.get("User-Agent")));
}

}  // namespace hosting::pipeline
