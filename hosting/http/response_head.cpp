/*
 * Serializes the head of a buffered reply. It writes the status line with Beast's reason phrase
 * and the handler's headers, filtered so that only the server frames the body. It then adds Date,
 * Content-Length and Connection as the options decide. http_date and status_reason supply strings
 * the connection uses around it.
 */
#include "hosting/http/response_head.h"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstdint>
#include <ctime>

#include "hosting/common/token.h"

namespace hosting::http {
namespace {

void append_value(std::string& out, std::string_view value) {
  // Most values hold no CR or LF and are copied whole; only the others are copied byte by byte.
  if (value.find_first_of("\r\n") == std::string_view::npos) {
    out.append(value);
    return;
  }
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

void append_number(std::string& out, std::uint64_t n) {
  // 24 bytes hold any uint64 (at most 20 digits), so to_chars cannot run out of room here.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

std::string status_reason(int code) {
  namespace http = boost::beast::http;
  auto status = http::int_to_status(static_cast<unsigned>(code));
  // A code Beast does not know, e.g. 799, yields "status code 799".
  if (status == http::status::unknown) return fmt::format("status code {}", code);
  auto reason = http::obsolete_reason(status);
  return std::string(reason.data(), reason.size());
}

bool reply_asks_close(const Headers& headers) {
  for (const auto& [name, value] : headers.entries()) {
    // The name is compared case-sensitively as stored, and the whole value must equal "close"
    // ignoring case, so "close, upgrade" does not count.
    if (std::string_view(name) == "Connection" && iequals(value, "close")) return true;
  }
  return false;
}

void append_response_head(std::string& out, const BufferedResponseWriter& reply,
                          const HeadOptions& options) {
  const int code = reply.status();
  const bool body_allowed = status_allows_body(code);
  out.append("HTTP/1.1 ");
  append_number(out, static_cast<std::uint64_t>(code));
  out.push_back(' ');
  namespace bhttp = boost::beast::http;
  auto status = bhttp::int_to_status(static_cast<unsigned>(code));
  if (status == bhttp::status::unknown) {
    out.append(status_reason(code));
  } else {
    auto reason = bhttp::obsolete_reason(status);
    out.append(reason.data(), reason.size());
  }
  out.append("\r\n");
  bool has_date = false;
  bool kept_length = false;
  const bool keep_head_length = options.head_request && reply.body().empty();
  for (const auto& [stored, value] : reply.headers().entries()) {
    const std::string_view name = stored;
    if (!is_token(name) || name == "Transfer-Encoding" || name == "Connection") continue;
    if (name == "Content-Length") {
      // Of several handler Content-Length fields, only the first is kept, and none on a status
      // that allows no body.
      if (!keep_head_length || !body_allowed || kept_length) continue;
      kept_length = true;
    }
    has_date = has_date || name == "Date";
    out.append(name);
    out.append(": ");
    append_value(out, value);
    out.append("\r\n");
  }
  if (!has_date && !options.date.empty()) {
    out.append("Date: ");
    out.append(options.date);
    out.append("\r\n");
  }
  // When no handler length was kept, the buffered size is announced, e.g. "Content-Length: 0" for
  // an empty 200; statuses without a body get none.
  if (body_allowed && !kept_length) {
    out.append("Content-Length: ");
    append_number(out, reply.body().size());
    out.append("\r\n");
  }
  switch (options.connection) {
    case ConnectionToken::close:
      out.append("Connection: close\r\n");
      break;
    case ConnectionToken::keep_alive:
      out.append("Connection: keep-alive\r\n");
      break;
    case ConnectionToken::none:
      break;
  }
  out.append("\r\n");
}

std::string http_date(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  // strftime returns 0 when the text does not fit, which would give an empty string; this format's
  // output is 29 characters.
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace hosting::http
