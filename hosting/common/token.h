#pragma once

#include <string_view>

// The token rules of HTTP header names, methods and media types, shared by
// every module that reads or writes them.
namespace hosting {

// tchar of RFC 9110: letters, digits and !#$%&'*+-.^_`|~
bool is_token_char(char c) noexcept;
// A non-empty run of token characters: a valid header name or method.
bool is_token(std::string_view text) noexcept;
// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace hosting
