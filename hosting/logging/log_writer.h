#pragma once

#include <string_view>

#include "hosting/common/error.h"

namespace hosting::logging {

// A sink that takes one whole line per write. Thread safety: write() may be
// called from any number of threads at once; close() once, by the logger.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual Status write(std::string_view line) = 0;
  virtual Status close() = 0;
};

}  // namespace hosting::logging
