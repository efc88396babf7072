#include "hosting/logging/console_writer.h"

#include <unistd.h>

#include <string>

#include "hosting/common/local_time_prefix.h"
#include "hosting/logging/line_writer.h"

namespace hosting::logging {

namespace {

// One writer per stream for the whole process, never destroyed, so entries
// written while the process exits still find it.
LineWriter& stream_writer(int fd) {
  static LineWriter* const out = new LineWriter(STDOUT_FILENO);
  static LineWriter* const err = new LineWriter(STDERR_FILENO);
  return fd == STDOUT_FILENO ? *out : *err;
}

}  // namespace

Status ConsoleWriter::write(std::string_view line) {
  stream_writer(stream_ == Stream::standard_output ? STDOUT_FILENO : STDERR_FILENO).append(line);
  return std::nullopt;
}

void write_stderr_with_prefix(std::string_view text) {
  std::string line = local_time_prefix();
  line += text;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  stream_writer(STDERR_FILENO).append(line);
}

}  // namespace hosting::logging
