/*
 * Turns a request back into HTTP/1 text for logging. The request line and Host come first, then
 * the joined Transfer-Encoding and a single "Connection: close". After them come the other headers
 * in the order received, with credential values masked. Last is the body, written either raw or as
 * one chunk followed by the closing zero chunk.
 */
#include "hosting/pipeline/request_dump.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

#include "hosting/common/token.h"

namespace hosting::pipeline {
namespace {

constexpr std::string_view kMask = "[masked]";

// The names are compared without regard to letter case, so "cookie" is masked as well as "Cookie".
bool is_secret(std::string_view name) {
  static constexpr std::array<std::string_view, 3> kSecrets = {"Authorization",
                                                               "Proxy-Authorization", "Cookie"};
  for (auto s : kSecrets) {
    if (iequals(name, s)) return true;
  }
  return false;
}

// Whether a comma-separated header value lists `token` (any letter case).
bool lists_token(std::string_view value, std::string_view token) {
  // Each item is trimmed of spaces and tabs before it is compared. For example, "keep-alive,
  // Close" matches on its second item.
  while (!value.empty()) {
    auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool asks_close(const http::Request& r) {
  for (auto v : r.headers.values("Connection")) {
    if (lists_token(v, "close")) return true;
  }
  return false;
}

}  // namespace

void append_request_dump(std::string& out, const http::Request& r, std::string_view body) {
  append_request_dump(out, r, body, body.size());
}

void append_request_dump(std::string& out, const http::Request& r, std::string_view body,
                         std::uint64_t body_size) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{} {} HTTP/{}.{}\r\n", r.method, r.target, r.version / 10, r.version % 10);

  const bool absolute = r.target.starts_with("http://") || r.target.starts_with("https://");
  std::string_view host = r.headers.get("Host");
  if (!absolute && !host.empty()) fmt::format_to(it, "Host: {}\r\n", host);

  auto codings = r.headers.values("Transfer-Encoding");
  if (!codings.empty()) fmt::format_to(it, "Transfer-Encoding: {}\r\n", fmt::join(codings, ","));
  const bool close = asks_close(r);
  if (close) out += "Connection: close\r\n";

  for (const auto& [name, value] : r.headers.entries()) {
    // These were written above or are dropped. The original Connection line is skipped only when
    // "Connection: close" replaced it; otherwise it is kept as received.
    if (name == "Host" || name == "Transfer-Encoding" || name == "Trailer") continue;
    if (close && name == "Connection") continue;
    out += name;
    out += ": ";
    out += is_secret(name) ? kMask : std::string_view(value);
    out += "\r\n";
  }
  out += "\r\n";

  // Without Content-Length the body is re-chunked. For 100 shown bytes of a 5000-byte body, the
  // chunk header reads "1388" (5000 in hex) and is followed by the 100 bytes. An empty body gives
  // only "0\r\n\r\n".
  if (!r.content_length) {
    if (body_size > 0) fmt::format_to(it, "{:x}\r\n{}\r\n", body_size, body);
    out += "0\r\n\r\n";
  } else {
    out += body;
  }
}

}  // namespace hosting::pipeline
