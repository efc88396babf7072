#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "hosting/http/request.h"

namespace hosting::http {

// One header field as it stood in the request.
struct HeaderLine {
  std::string_view name;
  std::string_view value;
};

// What the HTTP parser read of one request head: the request line, the
// header fields in order, and the body framing the parser worked out. The
// views point into the parser's buffer.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  int version = 11;  // 10 or 11: the parser accepts only HTTP/1.x
  std::span<const HeaderLine> fields;
  bool chunked = false;                         // the last transfer coding is chunked
  std::optional<std::uint64_t> content_length;  // as declared; none when absent
};

// Sets `out`'s method, target, version, decoded path, raw query, headers and
// declared body length from `head`, checking what the server refuses before
// any handler sees a request. Returns the status to refuse it with, or none
// when it may be served:
//   400  a target that is not a path ("*" aside) or holds a bad escape; no
//        Host in HTTP/1.1, more than one, or one that is not an authority
//        without user information (host or IP literal, optional digit
//        port); a Transfer-Encoding whose last coding is not chunked (the
//        body could not be delimited);
//   501  a coding under chunked (gzip, chunked) that the server would not undo.
// After a refusal `out` is left partly filled. Pure: no I/O, no clock.
std::optional<int> request_from_head(const RequestHead& head, Request& out);

}  // namespace hosting::http
