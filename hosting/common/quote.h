#pragma once

#include <string>
#include <string_view>

namespace hosting {

// The `%q` form: a double-quoted text with backslash escapes for quotes,
// backslashes, control characters and bytes that are not valid UTF-8.
// Printable UTF-8 passes through unchanged.
std::string quote(std::string_view text);

}  // namespace hosting
