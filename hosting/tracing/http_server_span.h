#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/tracing/span.h"

namespace hosting::tracing {

// What a server span needs to know of one HTTP request, as plain values.
struct ServerRequestInfo {
  std::string_view method;
  std::string_view target;  // exactly as in the request line
  std::string_view host;    // the request's host ("Host" header), may hold a port
  int proto_major = 1;
  int proto_minor = 1;
  bool tls = false;
  std::string_view user_agent;                    // first "User-Agent" value
  std::optional<std::string_view> forwarded_for;  // first "X-Forwarded-For" value, if any
  std::int64_t content_length = -1;               // declared body length; -1: none
  std::string_view peer_address;                  // the connection's "ip:port"
};

// The HTTP server span attributes of the OpenTelemetry semantic conventions
// v1.4.0: "http.method", "http.target", "http.server_name" and "http.route"
// (when not empty), "http.client_ip" (the first X-Forwarded-For entry),
// "http.user_agent", "http.request_content_length" (when positive),
// "http.scheme", "http.host", "http.flavor", "net.transport", and the
// "net.peer.*" and "net.host.*" ip or name and port.
std::vector<Attribute> server_span_attributes(std::string_view server_name, std::string_view route,
                                              const ServerRequestInfo& request);

struct SpanStatus {
  StatusCode code = StatusCode::unset;
  std::string description;

  friend bool operator==(const SpanStatus&, const SpanStatus&) = default;
};

// The conventions' status of a server span for an HTTP status: 5xx is an
// error, 1xx to 4xx leave it unset, and a code that HTTP does not register
// is an error "Invalid HTTP status code %d".
SpanStatus server_span_status(int http_status);

// Sets "http.status_code" and then the status above on a server span.
void record_server_status(Span& span, int http_status);

}  // namespace hosting::tracing
