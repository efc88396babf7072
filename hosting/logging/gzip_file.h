#pragma once

#include <string>

#include "hosting/common/error.h"

namespace hosting::logging {

// Writes `source` as a gzip stream (RFC 1952, compression level 6) into
// `target`, created anew, and syncs it to stable storage. A failure to close
// `source` after it was read completely does not fail the compression; it
// is handed back in `source_close_error`.
Status gzip_file(const std::string& source, const std::string& target, Status& source_close_error);

}  // namespace hosting::logging
