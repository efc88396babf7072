#pragma once

#include <string>
#include <string_view>

namespace hosting {

// Canonical header form: the first letter and every letter after a hyphen in
// upper case, the rest in lower case ("content-type" -> "Content-Type").
// A name holding a byte that is not a header token character is returned
// unchanged, so odd names are never merged with well-formed ones.
std::string canonical_header_key(std::string_view name);

}  // namespace hosting
