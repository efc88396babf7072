/*
 * Turns an entry into one output line, either a JSON object or tab-separated plain text. On the
 * JSON path every string value goes through append_json_string_body. It copies unescaped runs with
 * a single append and scans eight bytes at a time while the text is plain. Otherwise it falls back
 * to a per-byte table, and bytes at or above 0x80 get a UTF-8 check.
 */
#include "hosting/logging/line_encoder.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "hosting/common/utf8.h"
#include "hosting/logging/colour.h"

namespace hosting::logging {

namespace {

// Bytes that pass through a JSON string unchanged, as a table: the escaper
// runs over every content byte of every entry.
constexpr std::array<bool, 256> make_plain_table() {
  // Printable ASCII is plain except for the five bytes escaped below. Bytes from 0x80 up stay
  // false, so they reach the UTF-8 check.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();

// Whether all eight bytes of `x` pass unchanged, by the table's rule:
// 0x20..0x7F except " \ < > &. Eight bytes per step, since entry content is
// mostly plain text.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
// A byte of v is zero exactly when subtracting 1 borrows into its high bit while that byte's own
// high bit was clear. The result is nonzero exactly when some byte is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
constexpr std::uint64_t has_byte(std::uint64_t x, unsigned char c) {
  // XOR with c repeated in every byte turns each byte equal to c into zero.
  return has_zero_byte(x ^ (kOnes * c));
}
bool all_plain(const char* p) {
  std::uint64_t x;
  // memcpy loads the eight bytes without needing any alignment.
  std::memcpy(&x, p, sizeof x);
  // Same borrow test with 0x20 subtracted, which flags bytes below 0x20. Bytes with the high bit
  // set are caught by x & kHighs instead.
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
  return ((x & kHighs) | below_space | has_byte(x, '"') | has_byte(x, '\\') | has_byte(x, '<') |
          has_byte(x, '>') | has_byte(x, '&')) == 0;
}

// `prefix` is the whole text before the value: separator, key and the
// opening quote, so a member costs one append before its value.
void append_json_member(std::string& out, std::string_view prefix, std::string_view value) {
  out += prefix;
  append_json_string_body(out, value);
  out.push_back('"');
}

void append_plain_field(std::string& out, std::string_view key, std::string_view value) {
  out.push_back('\t');
  out += key;
  out.push_back('=');
  out += value;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  append_json_string_body(out, s);
  out.push_back('"');
}

void append_json_string_body(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending unescaped run
  std::size_t i = 0;
  while (i < s.size()) {
    // A plain block is only stepped over. It stays in the pending run and is copied later in one
    // piece with its neighbours.
    if (s.size() - i >= 8 && all_plain(s.data() + i)) {
      i += 8;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A nonzero length means a sequence the check accepts, and it passes unchanged. The
      // exceptions are U+2028 and U+2029 (E2 80 A8 and E2 80 A9), which are escaped.
      std::size_t n = utf8_sequence(s, i);
      bool line_separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                            (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                             static_cast<unsigned char>(s[i + 2]) == 0xA9);
      if (n > 0 && !line_separator) {
        i += n;
        continue;
      }
      // The pending plain run is flushed before any escape is written.
      out.append(s.data() + run, i - run);
      if (line_separator) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out += "\\ufffd";
        ++i;
      }
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:  // other control bytes and < > &
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    ++i;
    run = i;
  }
  // Copies the run left at the end; when nothing needed escaping, this is the whole input.
  out.append(s.data() + run, s.size() - run);
}

void append_json_line(std::string& out, std::string_view timestamp, std::string_view level,
                      std::string_view content, const EntryFields& f) {
  // Members appear in key byte order: @timestamp, caller, content, duration, level, span, trace,
  // truncated. Empty optional fields are skipped, and truncated is a bare JSON boolean rather than
  // a string.
  append_json_member(out, "{\"@timestamp\":\"", timestamp);
  if (!f.caller.empty()) append_json_member(out, ",\"caller\":\"", f.caller);
  append_json_member(out, ",\"content\":\"", content);
  if (!f.duration.empty()) append_json_member(out, ",\"duration\":\"", f.duration);
  append_json_member(out, ",\"level\":\"", level);
  if (!f.span.empty()) append_json_member(out, ",\"span\":\"", f.span);
  if (!f.trace.empty()) append_json_member(out, ",\"trace\":\"", f.trace);
  if (f.truncated) out += ",\"truncated\":true";
  out += "}\n";
}

void append_plain_line(std::string& out, std::string_view timestamp, std::string_view level,
                       std::string_view content, const EntryFields& f, bool colour) {
  out += timestamp;
  out.push_back('\t');
  append_level_text(out, level, colour);
  out.push_back('\t');
  // Plain content is written as it is, so an embedded newline or tab appears raw in the line.
  out += content;
  // Plain fields use their own order: duration, caller, trace, span, then truncated.
  if (!f.duration.empty()) append_plain_field(out, "duration", f.duration);
  if (!f.caller.empty()) append_plain_field(out, "caller", f.caller);
  if (!f.trace.empty()) append_plain_field(out, "trace", f.trace);
  if (!f.span.empty()) append_plain_field(out, "span", f.span);
  if (f.truncated) out += "\ttruncated=true";
  out.push_back('\n');
}

}  // namespace hosting::logging
