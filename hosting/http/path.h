#pragma once

#include <string>
#include <string_view>

#include "hosting/common/result.h"

namespace hosting::http {

// The lexical cleaning of a URL path: runs of slashes become one, "."
// segments go, ".." goes together with the segment before it (alone right
// under the root), a trailing slash goes unless the path is "/", and an
// empty result is ".".
std::string clean_path(std::string_view path);

// True when clean_path would return `path` unchanged and it is rooted: the
// common case, which then needs no cleaned copy.
bool is_clean_path(std::string_view path) noexcept;

// Undoes percent-escapes ("%2F" becomes "/"; "+" stays "+"). A "%" not
// followed by two hex digits is an error: invalid URL escape "%zz".
Result<std::string> unescape_path(std::string_view escaped);

struct RequestTarget {
  std::string path;       // decoded
  std::string raw_query;  // after the first '?', still encoded
};

// Splits a request-target into decoded path and raw query. Accepts the
// origin form ("/a/b?q"), the absolute form ("http://host/a?q", path taken
// after the authority) and "*"; anything else is an error.
Result<RequestTarget> parse_request_target(std::string_view target);

// The same into existing strings, whose storage is reused; false where the
// other form gives an error.
bool parse_request_target(std::string_view target, std::string& path, std::string& raw_query);

}  // namespace hosting::http
