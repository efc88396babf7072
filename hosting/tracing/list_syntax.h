#pragma once

#include <string_view>

// The list syntax that the W3C trace headers share: members separated by a
// character, with optional white space (space or tab) around them.
namespace hosting::tracing::list_syntax {

inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls fn(part) for every part between separators, untrimmed, in order;
// stops and returns false at the first part for which fn returns false.
template <class Fn>
bool for_each_part(std::string_view text, char separator, Fn fn) {
  while (true) {
    auto at = text.find(separator);
    if (!fn(text.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    text.remove_prefix(at + 1);
  }
}

}  // namespace hosting::tracing::list_syntax
