#pragma once

#include <cstdint>
#include <string_view>

#include "hosting/common/result.h"

namespace hosting::configload {

enum class FileType : std::uint8_t { Json, Yaml, Toml };

// The type named by the path's extension: the text from the last "." after
// the last "/" to the end, in any letter case: ".json", ".yaml" or ".yml",
// ".toml". Anything else fails with "unrecognized file type: %s" naming the
// path exactly as passed.
Result<FileType> file_type_of(std::string_view path);

}  // namespace hosting::configload
