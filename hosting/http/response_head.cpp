#include "hosting/http/response_head.h"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>
#include <ctime>

#include "hosting/common/token.h"

namespace hosting::http {
namespace {

void append_value(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

std::string status_reason(int code) {
  namespace http = boost::beast::http;
  auto status = http::int_to_status(static_cast<unsigned>(code));
  if (status == http::status::unknown) return fmt::format("status code {}", code);
  auto reason = http::obsolete_reason(status);
  return std::string(reason.data(), reason.size());
}

bool reply_asks_close(const Headers& headers) {
  for (const auto& [name, value] : headers.entries()) {
    if (name == "Connection" && iequals(value, "close")) return true;
  }
  return false;
}

void append_response_head(std::string& out, const BufferedResponseWriter& reply,
                          const HeadOptions& options) {
  const int code = reply.status();
  const bool body_allowed = status_allows_body(code);
  fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", code, status_reason(code));
  bool has_date = false;
  bool kept_length = false;
  const bool keep_head_length = options.head_request && reply.body().empty();
  for (const auto& [name, value] : reply.headers().entries()) {
    if (!is_token(name) || name == "Transfer-Encoding" || name == "Connection") continue;
    if (name == "Content-Length") {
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
  if (body_allowed && !kept_length) {
    fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", reply.body().size());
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
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace hosting::http
