#pragma once

#include <string>
#include <string_view>

#include "hosting/common/result.h"

namespace hosting::configload {

// A YAML file's text in UTF-8. UTF-16 and UTF-32 files, big or little
// endian, are recognised by their byte order mark or, without one, by the
// zero bytes of their first character, and decoded; anything else is taken
// to be UTF-8 already and returned unchanged. Fails with
// "yaml: invalid UTF-16 text" (or UTF-32) for a broken encoding.
Result<std::string> yaml_text_as_utf8(std::string_view raw);

}  // namespace hosting::configload
