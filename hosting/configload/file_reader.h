#pragma once

#include <cstddef>
#include <string>

#include "hosting/common/result.h"

namespace hosting::configload {

// A configuration file is a few kilobytes; anything beyond this is refused
// before it is parsed, so that no file can make the loader exhaust memory
// (the YAML reader alone holds about 140 bytes per byte of a flow
// collection while it parses).
inline constexpr std::size_t kMaxFileSize = 1u << 20;

// Reads the whole file at `path`, byte for byte. Failures carry the
// operating system's error for that path ("open x.yaml: No such file or
// directory", "read etc: Is a directory").
Result<std::string> read_file(const std::string& path);

}  // namespace hosting::configload
