/*
 * Implements the token checks. is_token rejects the empty text and applies the shared byte table
 * to every byte. iequals folds only the ASCII capitals A to Z, so all other bytes must match
 * exactly.
 */
#include "hosting/common/token.h"

#include <algorithm>
#include <array>

namespace hosting {
namespace {

char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_token(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace hosting
