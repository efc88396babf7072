#pragma once

#include <string_view>

#include "hosting/http/request.h"

namespace hosting::logging {
class Logger;
}  // namespace hosting::logging

namespace hosting::pipeline {

// The entries the stages write about one request.

// The client's address as the stages report it: the first "X-Forwarded-For"
// line taken whole (a proxy's list stays a list) when it is not empty, else
// the connection's peer. A view into `r`.
std::string_view remote_address(const http::Request& r);

// The request error entry: "(target - remote address) text" at error level,
// carrying the trace fields of the request's span.
void log_request_error(logging::Logger& logger, const http::Request& r, std::string_view text);

// The entry of a request refused by the breaker or the shedder:
// "[http] dropped, target - remote address - user agent" at error level,
// without the request's trace fields.
void log_drop(logging::Logger& logger, const http::Request& r);

}  // namespace hosting::pipeline
