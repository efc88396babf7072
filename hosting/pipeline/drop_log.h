#pragma once

#include "hosting/http/request.h"
#include "hosting/logging/logger.h"

namespace hosting::pipeline {

// The entry of a request refused by the breaker or the shedder:
// "[http] dropped, target - remote address - user agent" at error level,
// without the request's trace fields.
void log_drop(logging::Logger& logger, const http::Request& r);

}  // namespace hosting::pipeline
