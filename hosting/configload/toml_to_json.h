#pragma once

#include <string>
#include <string_view>

#include "hosting/common/result.h"

namespace hosting::configload {

// Turns a TOML document into JSON text (with a newline at the end) for the
// JSON reader: tables become objects with their keys in file order, arrays
// become arrays, integers and floats become numbers (floats in their
// shortest plain decimal form, so 3000.0 gives 3000), booleans and strings
// stay, dates and times become their TOML text. Syntax errors carry the TOML
// reader's message and position.
Result<std::string> toml_to_json(std::string_view text);

}  // namespace hosting::configload
