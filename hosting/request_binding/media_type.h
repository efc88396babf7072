#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/common/result.h"

namespace hosting::request_binding {

// A parsed Content-Type or Content-Disposition value.
struct MediaType {
  // Lower case: "multipart/form-data", or a lone token such as "form-data".
  std::string type;
  // Parameter names in lower case, values unquoted, in the order given.
  std::vector<std::pair<std::string, std::string>> params;

  // The value of parameter `name` (lower case), or null when it is absent.
  const std::string* param(std::string_view name) const;
};

// Reads `type/subtype` (or a lone token) and `; name=value` parameters whose
// values are tokens or quoted strings. White space around the separators and
// one trailing ";" are allowed; a repeated parameter name is refused. The
// error names what is wrong, without the text itself.
Result<MediaType> parse_media_type(std::string_view text);

}  // namespace hosting::request_binding
