#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/common/result.h"

namespace hosting::httpclient {

// What the peer answered. `reason` is the status line's text after the code
// as received ("No Content"), empty when the peer sent none.
struct PostReply {
  int status = 0;
  std::string reason;
  std::string body;
};

struct PostRequest {
  std::string_view url;
  std::string_view content_type;
  std::string_view body;
  // Extra request headers, sent in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds the whole exchange: connecting, sending and reading the reply.
  std::chrono::milliseconds timeout{5000};
  // Whether to keep the reply body (it is read in any case).
  bool keep_body = false;
};

// Whether `url` is an http or https URL (scheme in any case) with a host:
// the only URLs post() sends to. For callers that take a URL from the
// configuration and refuse another at start rather than at every post.
bool is_http_url(std::string_view url);

// One blocking HTTP(S) POST. The client speaks http and https only, for the
// URL and for any redirect, so a URL of another scheme that libcurl knows
// (file://, ftp:// and the like) is a transport failure. A transport failure
// (bad URL, no connection, time-out) is an Error with the client's own text;
// any status the peer sends, 200 or not, is a reply. Thread-safe; blocks
// the calling thread, so call it from a background thread, never from an
// I/O thread.
Result<PostReply> post(const PostRequest& request);

}  // namespace hosting::httpclient
