/*
 * Rewrites a header name into canonical case, unless some byte is not a token character.
 */
#include "hosting/common/canonical_header.h"

#include "hosting/common/token.h"

namespace hosting {

std::string canonical_header_key(std::string_view name) {
  for (char c : name) {
    if (!is_token_char(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& ch : out) {
    if (upper && ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 'a' + 'A');
    } else if (!upper && ch >= 'A' && ch <= 'Z') {
      ch = static_cast<char>(ch - 'A' + 'a');
    }
    // A hyphen starts the next word, so "x-FOO" becomes "X-Foo".
    upper = ch == '-';
  }
  return out;
}

}  // namespace hosting
