#include "hosting/configload/file_reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace hosting::configload {
namespace {

Error os_error(std::string_view op, const std::string& path, int code) {
  return Error(fmt::format("{} {}: {}", op, path, std::generic_category().message(code)));
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
  // Non-blocking open: a FIFO would otherwise wait for a writer forever.
  // Only regular files are read, so the flag changes nothing afterwards.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_error("open", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    ::close(fd);
    return os_error("stat", path, code);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return os_error("read", path, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error(fmt::format("read {}: not a regular file", path));
  }

  // Read until the end rather than trusting the size the file system
  // reports: a file may grow while it is read.
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return os_error("read", path, code);
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      ::close(fd);
      return Error(fmt::format("read {}: file larger than {} bytes", path, kMaxFileSize));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace hosting::configload
