#include "hosting/common/quote.h"

#include <cstdint>

#include "hosting/common/utf8.h"

namespace hosting {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char c) {
  out += "\\x";
  // High nibble first: byte 0x1b gives "\x1b", from 0x1b >> 4 = 1 and 0x1b & 0xf = 0xb.
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

void append_u4(std::string& out, std::uint32_t r) {
  out += "\\u";
  // Always four digits, from bit 12 down; every code point is_unprintable accepts is at most
  // 0xfffb, so four are enough.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xf];
}

// Non-printing code points outside ASCII that must not reach a terminal raw.
bool is_unprintable(std::uint32_t r) {
  return (r >= 0x80 && r <= 0x9f) || r == 0xad || r == 0x2028 || r == 0x2029 ||
         (r >= 0x200b && r <= 0x200f) || (r >= 0x202a && r <= 0x202e) ||
         (r >= 0x2060 && r <= 0x2064) || r == 0xfeff || (r >= 0xfff9 && r <= 0xfffb);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  // Two extra bytes for the quotes; any escape grows the string past this.
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            append_hex_byte(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence(text, i);
    // Only the lead byte is escaped and the scan resumes at the next byte, so valid text after a
    // stray byte still passes through unchanged.
    if (n == 0) {
      append_hex_byte(out, c);
      ++i;
      continue;
    }
    if (std::uint32_t rune = utf8_decode(text, i, n); is_unprintable(rune)) {
      append_u4(out, rune);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace hosting
