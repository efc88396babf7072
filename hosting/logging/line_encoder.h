#pragma once

#include <string>
#include <string_view>

namespace hosting::logging {

// The optional fields of one entry. Empty views are absent fields.
struct EntryFields {
  std::string_view duration;
  std::string_view caller;
  std::string_view trace;
  std::string_view span;
  bool truncated = false;
};

// One JSON object, keys in byte order, no spaces, then a line feed.
void append_json_line(std::string& out, std::string_view timestamp, std::string_view level,
                      std::string_view content, const EntryFields& fields);

// timestamp, tab, spaced (and maybe coloured) level, tab, content unescaped,
// a tab and key=value per field, then a line feed.
void append_plain_line(std::string& out, std::string_view timestamp, std::string_view level,
                       std::string_view content, const EntryFields& fields, bool colour);

// A JSON string literal: quotes and backslashes escaped, control bytes as
// \n \r \t or \u00XX, "<" ">" "&" as \u003c \u003e \u0026, U+2028/U+2029
// escaped, and each byte outside a valid UTF-8 sequence as \ufffd.
void append_json_string(std::string& out, std::string_view text);
// The same without the surrounding quotes.
void append_json_string_body(std::string& out, std::string_view text);

}  // namespace hosting::logging
