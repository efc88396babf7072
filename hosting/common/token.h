#pragma once

#include <array>
#include <string_view>

// The token rules of HTTP header names, methods and media types, shared by
// every module that reads or writes them.
namespace hosting {

namespace detail {
// Indexed by the unsigned byte; in the header so that the per-byte loops of
// header parsing inline the lookup.
inline constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
}  // namespace detail

// tchar of RFC 9110: letters, digits and !#$%&'*+-.^_`|~
inline bool is_token_char(char c) noexcept {
  return detail::kTokenChars[static_cast<unsigned char>(c)];
}
// A non-empty run of token characters: a valid header name or method.
bool is_token(std::string_view text) noexcept;
// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace hosting
