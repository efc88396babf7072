/*
 * Reads a request's form values: parse_form reads a url-encoded body for POST, PUT and PATCH, then
 * the URL query, and feeds both through parse_urlencoded into one FormValues. Since FormValues
 * keeps the first value of each name, a body value wins over a query value of the same name. A
 * null FormValues means the text is only checked.
 */
#include "hosting/request_binding/form_parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "hosting/common/quote.h"
#include "hosting/http/path.h"
#include "hosting/request_binding/media_type.h"

namespace hosting::request_binding {
namespace {

// '+' becomes a blank before percent decoding, so "%2B" still gives a plus. Text without '+' skips
// the copy.
Result<std::string> unescape_component(std::string_view text) {
  if (text.find('+') == std::string_view::npos) return http::unescape_path(text);
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return http::unescape_path(spaced);
}

bool has_form_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The whole url-encoded body; one byte more than the limit is read to tell
// a body of exactly the limit from a longer one.
http::Task<Result<std::string>> read_form_body(http::BodyReader& body) {
  auto text = co_await http::read_all(body, kMaxFormBodyBytes + 1);
  if (text && text->size() > kMaxFormBodyBytes) {
    co_return Error(fmt::format("form body larger than {} bytes", kMaxFormBodyBytes));
  }
  co_return text;
}

}  // namespace

void FormValues::add(std::string name, std::string value) {
  // A repeated name is dropped: for "a=1&a=2", the second add finds a in index_ and keeps 1.
  auto [it, fresh] = index_.try_emplace(name, entries_.size());
  if (fresh) entries_.emplace_back(std::move(name), std::move(value));
}

binding::Value FormValues::to_map() const {
  binding::Object map;
  for (const auto& [name, value] : entries_) {
    // Empty values are left out, so "a=" gives the map no key a.
    if (!value.empty()) map.append(name, binding::Value::text(value));
  }
  return binding::Value::map(std::move(map));
}

Status parse_urlencoded(std::string_view text, FormValues* out) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // After the last pair, text becomes empty and the loop ends.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // The separator test comes before the empty-pair skip, so even ";" alone is refused.
    if (pair.find(';') != std::string_view::npos) return Error("invalid semicolon separator");
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto name = unescape_component(pair.substr(0, eq));
    if (!name) return name.error();
    // A pair without '=' has an empty value: "flag" adds flag with "".
    auto value =
        unescape_component(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return value.error();
    if (out != nullptr) out->add(std::move(name).value(), std::move(value).value());
  }
  return std::nullopt;
}

http::Task<Status> parse_form(http::Request& request, FormValues* out) {
  if (has_form_body(request.method)) {
    std::string_view content_type = request.headers.get("Content-Type");
    // Without a Content-Type the body is not url-encoded, so only the query is read.
    if (content_type.empty()) content_type = "application/octet-stream";
    auto media = parse_media_type(content_type);
    if (!media) {
      co_return Error(
          fmt::format("malformed Content-Type {}: {}", quote(content_type), media.error().text()));
    }
    if (media->type == "application/x-www-form-urlencoded") {
      auto body = co_await read_form_body(*request.body);
      if (!body) co_return body.error();
      if (Status bad = parse_urlencoded(*body, out)) {
        co_return Error("malformed form body: " + bad->text());
      }
    }
  }
  // The query is read after the body, so on a shared name the body's value is kept.
  if (Status bad = parse_urlencoded(request.raw_query, out)) {
    co_return Error("malformed query: " + bad->text());
  }
  co_return std::nullopt;
}

}  // namespace hosting::request_binding
