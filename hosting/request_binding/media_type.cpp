/*
 * Parses a Content-Type or Content-Disposition value with a small cursor that consumes the text
 * from the front. It reads the type token, then an optional "/" and subtype, then repeated ";
 * name=value" parameters. Type and parameter names are lowered with an ASCII-only mapping, while
 * values keep their case and quoted ones are unescaped. The first problem found ends the parse
 * with an Error.
 */
#include "hosting/request_binding/media_type.h"

#include <fmt/format.h>

#include "hosting/common/quote.h"
#include "hosting/common/token.h"

namespace hosting::request_binding {
namespace {

using hosting::is_token_char;

// ASCII only: bytes outside A to Z, including any UTF-8 bytes, pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Reads a text in the style of a recursive-descent parser: every step
// consumes from the front of `rest`.
struct Cursor {
  std::string_view rest;

  void skip_space() {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  }
  bool take(char c) {
    if (rest.empty() || rest.front() != c) return false;
    rest.remove_prefix(1);
    return true;
  }
  std::string_view token() {
    std::size_t n = 0;
    while (n < rest.size() && is_token_char(rest[n])) ++n;
    std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
  // A quoted string after its opening quote; false when it never closes.
  bool quoted(std::string& out) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '"') {
        rest.remove_prefix(i + 1);
        return true;
      }
      // A line break inside the quotes counts as an unterminated string rather than part of the
      // value.
      if (c == '\r' || c == '\n') return false;
      // A backslash takes the next character literally, so an escaped quote goes into the value
      // instead of closing it; a backslash as the last byte is kept and the loop then ends
      // unterminated.
      if (c == '\\' && i + 1 < rest.size()) c = rest[++i];
      out.push_back(c);
    }
    return false;
  }
};

Error malformed_parameter() { return Error("malformed parameter"); }

}  // namespace

const std::string* MediaType::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

Result<MediaType> parse_media_type(std::string_view text) {
  Cursor in{text};
  in.skip_space();
  // The offset of the type, so that type, slash and subtype can be lowered as one slice once both
  // tokens are read.
  const std::size_t start = text.size() - in.rest.size();
  if (in.token().empty()) return Error("no media type");
  // A lone token such as "form-data" has no slash and is accepted; a slash needs a subtype after
  // it, so "text/" fails.
  if (in.take('/') && in.token().empty()) return Error("expected a subtype after \"/\"");
  MediaType out;
  out.type = lowered(text.substr(start, text.size() - in.rest.size() - start));
  in.skip_space();
  if (!in.rest.empty() && in.rest.front() != ';') {
    return Error(fmt::format("unexpected {} after the media type", quote(in.rest.substr(0, 1))));
  }

  while (true) {
    in.skip_space();
    if (in.rest.empty()) break;
    if (!in.take(';')) return malformed_parameter();
    in.skip_space();
    if (in.rest.empty()) break;  // one trailing ";" is harmless
    std::string name = lowered(in.token());
    if (name.empty()) return malformed_parameter();
    in.skip_space();
    if (!in.take('=')) return malformed_parameter();
    in.skip_space();
    std::string value;
    if (in.take('"')) {
      if (!in.quoted(value)) return Error("unterminated quoted parameter value");
    } else {
      value = std::string(in.token());
      if (value.empty()) return malformed_parameter();
    }
    // Names are lowered before this lookup, so "a=1; A=2" fails as a duplicate.
    if (out.param(name) != nullptr) {
      return Error(fmt::format("duplicate parameter {}", quote(name)));
    }
    out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace hosting::request_binding
