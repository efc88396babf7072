#include "hosting/logging/line_writer.h"

#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace hosting::logging {

namespace {

bool kernel_keeps_writes_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || ::isatty(fd) == 1;
}

void write_all(int fd, std::string_view a, std::string_view b) {
  iovec parts[2] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()}};
  iovec* at = parts;
  int count = b.empty() ? 1 : 2;
  while (count > 0) {
    ssize_t n = ::writev(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto done = static_cast<std::size_t>(n);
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

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd), kernel_keeps_whole_(kernel_keeps_writes_whole(fd)) {}

void LineWriter::append(std::string_view a, std::string_view b) {
  if (kernel_keeps_whole_) {
    write_all(fd_, a, b);
    return;
  }
  if (a.size() + b.size() <= PIPE_BUF) {
    for (;;) {
      short_writes_.fetch_add(1, std::memory_order_seq_cst);
      if (!long_write_.load(std::memory_order_seq_cst)) break;
      short_writes_.fetch_sub(1, std::memory_order_seq_cst);
      std::lock_guard wait_for_the_long_write(long_writes_);
    }
    write_all(fd_, a, b);
    short_writes_.fetch_sub(1, std::memory_order_release);
    return;
  }
  std::lock_guard lock(long_writes_);
  long_write_.store(true, std::memory_order_seq_cst);
  while (short_writes_.load(std::memory_order_seq_cst) != 0) ::sched_yield();
  write_all(fd_, a, b);
  long_write_.store(false, std::memory_order_release);
}

}  // namespace hosting::logging
