#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hosting/http/request.h"

namespace hosting::pipeline {

// The request as HTTP/1 message text, for the access log: the request line
// with the request's own version, "Host" (unless the target is an absolute
// URL), "Transfer-Encoding" and "Connection: close" when the request had
// them, the other headers in the order they came, an empty line, and
// `body` (re-chunked when the request was chunked).
//
// The values of "Authorization", "Proxy-Authorization" and "Cookie" are
// written as a fixed mask: credentials must not reach the logs.
void append_request_dump(std::string& out, const http::Request& r, std::string_view body);

// The same when `body` is only the start of a body of `body_size` bytes: the
// chunk that re-chunking writes is announced with the whole size.
void append_request_dump(std::string& out, const http::Request& r, std::string_view body,
                         std::uint64_t body_size);

}  // namespace hosting::pipeline
