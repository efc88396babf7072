/*
 * Helpers shared by the log files: error texts built from errno, lexical path joining, recursive
 * directory creation, and a writev loop that finishes partial writes. os_error and open_error read
 * errno, so they must be called right after the failed call, before anything else can change
 * errno.
 */
#include "hosting/logging/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "hosting/common/regular_file.h"

namespace hosting::logging {

Error os_error(std::string_view op, std::string_view path) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(errno);
  return Error(std::move(text));
}

Error open_error(std::string_view path) {
  std::string text("open ");
  text += path;
  text += ": ";
  text += open_error_text(errno);
  return Error(std::move(text));
}

std::string join_path(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += p;
  }
  if (joined.empty()) return joined;
  // Example: {"logs", "", "svc/", "../x"} joins to "logs/svc//../x", which lexical normalisation
  // turns into "logs/x"; a trailing "/" left by normalisation is stripped below, except for a lone
  // "/".
  std::string clean = std::filesystem::path(joined).lexically_normal().generic_string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

std::string parent_directory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status make_directories(const std::string& path) {
  struct stat st;
  // An existing directory ends the recursion. An existing entry that is not a directory fails with
  // the text for ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    errno = ENOTDIR;
    return os_error("mkdir", path);
  }
  std::size_t slash = path.rfind('/');
  // Parents are created before the child, deepest last; a slash at position 0 stops the recursion
  // at the root.
  if (slash != std::string::npos && slash > 0) {
    if (Status err = make_directories(path.substr(0, slash))) return err;
  }
  // EEXIST is accepted because the directory may be created by someone else between the stat and
  // this mkdir.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return os_error("mkdir", path);
  return std::nullopt;
}

void write_all(int fd, iovec* at, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto done = static_cast<std::size_t>(n);
    // Drops the parts that were written completely. Example: parts of 10 and 20 bytes with n = 15
    // drop the first part and leave the second at offset 5 with 15 bytes.
    while (count > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
}

}  // namespace hosting::logging
