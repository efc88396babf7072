#include "hosting/logging/console_writer.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "hosting/common/local_time_prefix.h"

namespace hosting::logging {

namespace {

std::mutex& stream_lock(int fd) {
  static std::mutex out;
  static std::mutex err;
  return fd == STDOUT_FILENO ? out : err;
}

void write_all(int fd, std::string_view data) {
  std::lock_guard lock(stream_lock(fd));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a console that refuses output is not worth failing for
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Status ConsoleWriter::write(std::string_view line) {
  write_all(stream_ == Stream::standard_output ? STDOUT_FILENO : STDERR_FILENO, line);
  return std::nullopt;
}

void write_stderr_with_prefix(std::string_view text) {
  std::string line = local_time_prefix();
  line += text;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  write_all(STDERR_FILENO, line);
}

}  // namespace hosting::logging
