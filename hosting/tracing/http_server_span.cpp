/*
 * Builds the OpenTelemetry attributes and status of an HTTP server span from a ServerRequestInfo.
 * server_span_attributes pushes the http.* attributes in a fixed order, then runs the peer address
 * and the Host header through add_net_attributes. That path goes split_host_port, then
 * canonical_ip, then parse_host, and yields either an IP or a name, plus a port.
 * server_span_status checks the code against the registered ranges, and record_server_status sets
 * "http.status_code" before that status.
 */
#include "hosting/tracing/http_server_span.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>

namespace hosting::tracing {
namespace {

struct HostParts {
  // Exactly one of ip and name is filled, unless the host is empty, in which case both stay empty.
  std::string ip;    // canonical text when the host is an IP literal
  std::string name;  // the host otherwise
  int port = 0;      // 0 when absent or not a port number
};

// Splits "host:port" or "[v6]:port"; text that is not of that form is all
// host, as a bare IPv6 literal is.
void split_host_port(std::string_view s, std::string_view& host, std::string_view& port) {
  host = s;
  port = {};
  if (s.starts_with('[')) {
    auto close = s.find(']');
    // "[::1]:8080" gives host "::1" and port "8080". A bracketed host without ":port" returns with
    // the brackets kept, so canonical_ip refuses it and it becomes a name.
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    return;
  }
  auto colon = s.rfind(':');
  // Text with more than one colon and no brackets is a bare IPv6 literal: "::1" stays all host,
  // while "example.com:80" splits.
  if (colon == std::string_view::npos || s.substr(0, colon).find(':') != std::string_view::npos) {
    return;
  }
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
}

std::string canonical_ip(std::string_view host) {
  // inet_pton needs a NUL-terminated string. Copying into a zeroed array one byte longer than any
  // accepted host provides the terminator.
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return {};
  std::array<char, INET6_ADDRSTRLEN> text{};
  std::memcpy(text.data(), host.data(), host.size());
  in_addr v4{};
  // An IPv4 literal is returned as written; only IPv6 text is rewritten.
  if (inet_pton(AF_INET, text.data(), &v4) == 1) return std::string(host);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.data(), &v6) != 1) return {};
  std::array<char, INET6_ADDRSTRLEN> out{};
  // A v4-mapped address (dual-stack socket) is the IPv4 peer it stands for.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return inet_ntop(AF_INET, &v4, out.data(), out.size());
  }
  // inet_ntop gives the canonical form, so "0:0:0:0:0:0:0:1" becomes "::1".
  return inet_ntop(AF_INET6, &v6, out.data(), out.size());
}

HostParts parse_host(std::string_view text) {
  std::string_view host, port;
  split_host_port(text, host, port);
  HostParts parts;
  parts.ip = canonical_ip(host);
  if (parts.ip.empty()) parts.name = std::string(host);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The port must be all digits and at most 65535: an empty, "80x" or "70000" port is dropped. "0"
  // also leaves port at 0, which counts as absent.
  if (ec == std::errc() && end == port.data() + port.size() && !port.empty() && value <= 65535) {
    parts.port = static_cast<int>(value);
  }
  return parts;
}

void add_net_attributes(std::vector<Attribute>& out, std::string_view prefix,
                        std::string_view address) {
  auto parts = parse_host(address);
  if (!parts.ip.empty()) out.push_back({fmt::format("{}.ip", prefix), std::move(parts.ip)});
  if (!parts.name.empty()) out.push_back({fmt::format("{}.name", prefix), std::move(parts.name)});
  if (parts.port != 0) {
    out.push_back({fmt::format("{}.port", prefix), static_cast<std::int64_t>(parts.port)});
  }
}

// The status codes that HTTP registers, as ranges by class.
bool registered_status(int code) {
  struct Range {
    int lo, hi;
  };
  // Codes in no range, such as 299 or 600, are not registered.
  static constexpr Range kRanges[] = {
      {100, 103}, {200, 208}, {226, 226}, {300, 305}, {307, 308}, {400, 418},
      {421, 426}, {428, 429}, {431, 431}, {451, 451}, {500, 508}, {510, 511},
  };
  for (auto r : kRanges) {
    if (code >= r.lo && code <= r.hi) return true;
  }
  return false;
}

}  // namespace

std::vector<Attribute> server_span_attributes(std::string_view server_name, std::string_view route,
                                              const ServerRequestInfo& r) {
  std::vector<Attribute> out;
  out.reserve(16);
  out.push_back({"http.method", std::string(r.method)});
  out.push_back({"http.target", std::string(r.target)});
  if (!server_name.empty()) out.push_back({"http.server_name", std::string(server_name)});
  if (!route.empty()) out.push_back({"http.route", std::string(route)});
  if (r.forwarded_for) {
    out.push_back(
        {"http.client_ip", std::string(r.forwarded_for->substr(0, r.forwarded_for->find(',')))});
  }
  if (!r.user_agent.empty()) out.push_back({"http.user_agent", std::string(r.user_agent)});
  if (r.content_length > 0) out.push_back({"http.request_content_length", r.content_length});
  out.push_back({"http.scheme", std::string(r.tls ? "https" : "http")});
  if (!r.host.empty()) out.push_back({"http.host", std::string(r.host)});
  // HTTP/1.x gives "1.0" or "1.1", and HTTP/2 gives "2"; any other major version gets no flavor.
  if (r.proto_major == 1) {
    out.push_back({"http.flavor", fmt::format("1.{}", r.proto_minor)});
  } else if (r.proto_major == 2) {
    out.push_back({"http.flavor", std::string("2")});
  }
  out.push_back({"net.transport", std::string("ip_tcp")});
  add_net_attributes(out, "net.peer", r.peer_address);
  // The Host header is also recorded raw as "http.host" above; here it is split into ip or name
  // and port.
  add_net_attributes(out, "net.host", r.host);
  return out;
}

SpanStatus server_span_status(int http_status) {
  if (!registered_status(http_status)) {
    return {StatusCode::error, fmt::format("Invalid HTTP status code {}", http_status)};
  }
  // 404 leaves the status unset, 503 is an error without a description, and 299 is an error
  // "Invalid HTTP status code 299".
  return {http_status >= 500 ? StatusCode::error : StatusCode::unset, {}};
}

void record_server_status(Span& span, int http_status) {
  span.set_attribute("http.status_code", static_cast<std::int64_t>(http_status));
  auto status = server_span_status(http_status);
  span.set_status(status.code, status.description);
}

}  // namespace hosting::tracing
