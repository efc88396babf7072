#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hosting/context/context.h"
#include "hosting/http/body_reader.h"
#include "hosting/http/headers.h"

namespace hosting::http {

// One request as the server parsed it. Copies are cheap enough for stages
// that hand an altered copy inward (a new context): the body stream and the
// context's cancellation are shared between copies.
struct Request {
  std::string method;     // exactly as sent ("POST", also "post")
  std::string target;     // the request-target as it stood in the request line
  std::string path;       // the target's path, percent-decoded, not cleaned
  std::string raw_query;  // the text after '?', still encoded
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  // The declared body length: 0 when the request has no body, none when the
  // length is not known in advance (chunked).
  std::optional<std::uint64_t> content_length = 0;
  // Never null. Bytes come from the connection on demand.
  std::shared_ptr<BodyReader> body;
  std::string remote_addr;  // the peer as "ip:port" ("[::1]:port" for IPv6)
  bool tls = false;
  // Cancelled when the client goes away while the request is in flight.
  context::Context context;
  // Filled by the router when the matched route has variable segments.
  std::map<std::string, std::string> path_vars;
};

}  // namespace hosting::http
