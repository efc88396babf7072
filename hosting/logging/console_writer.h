#pragma once

#include <string_view>

#include "hosting/logging/log_writer.h"

namespace hosting::logging {

// Standard output or standard error. Each stream has one process-wide
// LineWriter: lines of different threads never mix on a stream, and write()
// returns once its line has been written. A failed write is ignored; close
// does nothing.
class ConsoleWriter final : public LogWriter {
 public:
  enum class Stream { standard_output, standard_error };
  explicit ConsoleWriter(Stream stream) : stream_(stream) {}

  Status write(std::string_view line) override;
  Status close() override { return std::nullopt; }

 private:
  Stream stream_;
};

// Writes the text to standard error through that stream's writer, after the local
// "2006/01/02 15:04:05 " prefix and with a line feed added when the text does
// not end with one. Used for every report that goes outside the log outputs.
void write_stderr_with_prefix(std::string_view text);

}  // namespace hosting::logging
