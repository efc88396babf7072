#include "hosting/http/request_head.h"

#include <cctype>

#include "hosting/common/token.h"
#include "hosting/http/path.h"

namespace hosting::http {
namespace {

// A Host value is a host name, an IPv4 address or a bracketed IPv6
// literal, with an optional port: the characters of an authority without
// user information. Anything else (spaces, "/", controls) is refused rather
// than passed on to handlers and logs as the server's name.
bool valid_host(std::string_view host) {
  for (unsigned char c : host) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '~':
      case '%':
      case ':':
      case '[':
      case ']':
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
        continue;
      default:
        return false;
    }
  }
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
