#pragma once

#include <string>
#include <string_view>

#include "hosting/common/result.h"

namespace hosting::exposition {

// `data` as one gzip member (RFC 1952) at zlib's default level.
Result<std::string> gzip_compress(std::string_view data);

}  // namespace hosting::exposition
