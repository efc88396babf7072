#include "hosting/common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hosting {
namespace {

// Sets errno for a file that exists but is not regular; false then.
bool regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  return false;
}

}  // namespace

int open_regular_file(const std::string& path, int flags, mode_t mode) {
  // Looked at before opening, so that nothing but a regular file is ever
  // opened; the check after opening covers a file replaced in between.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !regular(st)) return -1;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !regular(st)) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

std::string open_error_text(int code) {
  if (code == ENXIO) return "not a regular file";
  return std::strerror(code);
}

}  // namespace hosting
