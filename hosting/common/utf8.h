#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace hosting {

// Length of the well-formed UTF-8 sequence that starts at `s[i]`, or 0 when
// none does (a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF, or a sequence cut short). Inline: log lines run it
// over every byte of their content.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i) noexcept {
  auto at = [&](std::size_t k) -> unsigned char {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  unsigned char c = at(i);
  if (c >= 0xC2 && c <= 0xDF) return cont(at(i + 1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char c1 = at(i + 1);
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi) return 0;
    return cont(at(i + 2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char c1 = at(i + 1);
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi) return 0;
    return cont(at(i + 2)) && cont(at(i + 3)) ? 4 : 0;
  }
  return 0;
}

// The code point of the `n`-byte sequence at `s[i]` that utf8_sequence
// accepted.
inline std::uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t n) noexcept {
  static constexpr unsigned char kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  std::uint32_t rune = static_cast<unsigned char>(s[i]) & kLeadMask[n];
  for (std::size_t k = 1; k < n; ++k)
    rune = (rune << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return rune;
}

// Whether every byte of `s` belongs to a well-formed UTF-8 sequence.
inline bool is_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII, the common case, eight bytes at a time.
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `s` with each byte that starts no well-formed sequence replaced by U+FFFD,
// as the log lines and the span file show such bytes.
inline std::string utf8_repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

// Text that leaves the process for a peer that insists on UTF-8: `s` itself
// when it is well-formed, so valid text costs one scan and no copy;
// otherwise its repaired form, held in `scratch`.
inline std::string_view utf8_for_peer(std::string_view s, std::string& scratch) {
  if (is_utf8(s)) return s;
  scratch = utf8_repaired(s);
  return scratch;
}

}  // namespace hosting
