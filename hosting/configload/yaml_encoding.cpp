/*
 * Converts a YAML file's bytes to UTF-8 when they are UTF-16 or UTF-32, guessing the encoding from
 * a byte order mark or from where zeros fall in the first character. Code units are assembled in
 * the detected byte order, UTF-16 surrogate pairs are joined, and each code point is written as
 * one to four UTF-8 bytes.
 */
#include "hosting/configload/yaml_encoding.h"

#include <fmt/format.h>

#include <cstdint>

namespace hosting::configload {

Result<std::string> yaml_text_as_utf8(std::string_view raw) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  int width = 0;
  bool big_endian = false;
  std::size_t skip = 0;
  // The four-byte marks are tested before the two-byte ones because FF FE 00 00 also starts with
  // the UTF-16 little-endian mark.
  if (raw.size() >= 4 && byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF) {
    width = 4, big_endian = true, skip = 4;
  } else if (raw.size() >= 4 && byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 &&
             byte(3) == 0) {
    width = 4, skip = 4;
  } else if (raw.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    width = 2, big_endian = true, skip = 2;
  } else if (raw.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    width = 2, skip = 2;
  } else if (raw.size() >= 4 && byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) != 0) {
    width = 4, big_endian = true;
  } else if (raw.size() >= 4 && byte(0) != 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == 0) {
    width = 4;
  } else if (raw.size() >= 2 && byte(0) == 0 && byte(1) != 0) {
    width = 2, big_endian = true;
  } else if (raw.size() >= 2 && byte(0) != 0 && byte(1) == 0) {
    width = 2;
  } else {
    return std::string(raw);
  }
  const std::string_view name = width == 2 ? "UTF-16" : "UTF-32";
  auto invalid = [&] { return Error(fmt::format("yaml: invalid {} text", name)); };
  // A trailing partial unit makes the text invalid rather than being dropped.
  if ((raw.size() - skip) % static_cast<std::size_t>(width) != 0) return invalid();

  auto unit = [&](std::size_t i) {
    std::uint32_t u = 0;
    for (int k = 0; k < width; ++k) {
      // Big endian takes bytes from first to last, and little endian from last to first; 41 00 as
      // UTF-16 little endian gives 0x0041.
      std::size_t b = big_endian ? i + static_cast<std::size_t>(k)
                                 : i + static_cast<std::size_t>(width - 1 - k);
      u = (u << 8) | byte(b);
    }
    return u;
  };
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = skip; i < raw.size(); i += static_cast<std::size_t>(width)) {
    std::uint32_t cp = unit(i);
    if (width == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
      i += 2;
      // A high surrogate in the last unit has no partner.
      if (i >= raw.size()) return invalid();
      std::uint32_t low = unit(i);
      if (low < 0xDC00 || low > 0xDFFF) return invalid();
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return invalid();
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // For example, 0xE9 becomes C3 A9: 0xC0 | 0x3, then 0x80 | 0x29.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace hosting::configload
