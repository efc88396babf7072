#include "hosting/http/request_head.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>

#include "hosting/common/token.h"
#include "hosting/http/path.h"

namespace hosting::http {
namespace {

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// unreserved and sub-delims of RFC 3986: the characters a host name may hold
// as they are.
bool is_name_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// reg-name: name characters and %XX escapes. An IPv4 address is one too.
bool valid_reg_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (is_name_char(c)) continue;
    if (c != '%' || i + 2 >= name.size() || !is_hex_digit(name[i + 1]) ||
        !is_hex_digit(name[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

// The inside of an IP-literal: an IPv6 address, or "v", a hex version, "."
// and name characters or colons (IPvFuture).
bool valid_ip_literal(std::string_view inside) {
  if (!inside.empty() && (inside.front() == 'v' || inside.front() == 'V')) {
    const auto dot = inside.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size()) return false;
    for (std::size_t i = 1; i < dot; ++i)
      if (!is_hex_digit(inside[i])) return false;
    for (std::size_t i = dot + 1; i < inside.size(); ++i) {
      const auto c = static_cast<unsigned char>(inside[i]);
      if (!is_name_char(c) && c != ':') return false;
    }
    return true;
  }
  if (inside.size() >= INET6_ADDRSTRLEN) return false;
  char text[INET6_ADDRSTRLEN];
  inside.copy(text, inside.size());
  text[inside.size()] = '\0';
  in6_addr address;
  return inet_pton(AF_INET6, text, &address) == 1;
}

// A Host value is an authority without user information (RFC 9112 section
// 3.2, RFC 3986 section 3.2): a host name, an IPv4 address or a bracketed IP
// literal, then optionally ":" and a port of digits (possibly none). Anything
// else is refused rather than passed on to handlers and logs as the server's
// name.
bool valid_host(std::string_view host) {
  std::string_view rest;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || !valid_ip_literal(host.substr(1, close - 1)))
      return false;
    rest = host.substr(close + 1);
  } else {
    const auto colon = host.find(':');
    if (!valid_reg_name(host.substr(0, colon))) return false;
    if (colon != std::string_view::npos) rest = host.substr(colon);
  }
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  for (char c : rest.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// True when a Transfer-Encoding value names a coding other than chunked.
bool has_coding_other_than_chunked(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
      coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    if (const auto semi = coding.find(';'); semi != std::string_view::npos) {
      coding = coding.substr(0, semi);
      while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    }
    if (!coding.empty() && !iequals(coding, "chunked")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<int> request_from_head(const RequestHead& head, Request& out) {
  out.method.assign(head.method);
  out.target.assign(head.target);
  out.version = head.version;
  if (!parse_request_target(head.target, out.path, out.raw_query)) return 400;

  std::size_t hosts = 0;
  bool bad_host = false;
  bool other_coding = false;
  bool has_transfer_encoding = false;
  out.headers.clear();
  out.headers.reserve(head.fields.size());
  for (const auto& field : head.fields) {
    out.headers.add(field.name, field.value);
    if (iequals(field.name, "Host")) {
      ++hosts;
      bad_host = bad_host || !valid_host(field.value);
    } else if (iequals(field.name, "Transfer-Encoding")) {
      has_transfer_encoding = true;
      other_coding = other_coding || has_coding_other_than_chunked(field.value);
    }
  }
  if (hosts > 1 || (head.version >= 11 && hosts == 0) || bad_host) return 400;
  // A body framed by anything but chunked cannot be delimited; guessing
  // would let a peer smuggle a request past a proxy.
  if (has_transfer_encoding && !head.chunked) return 400;
  // A coding under the chunked framing (gzip, chunked) that we would not
  // undo: the handler would take compressed bytes for the body.
  if (other_coding) return 501;

  if (head.chunked) {
    out.content_length.reset();
  } else {
    out.content_length = head.content_length.value_or(0);
  }
  return std::nullopt;
}

}  // namespace hosting::http
