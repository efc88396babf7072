#include "hosting/logging/combining_writer.h"

#include <unistd.h>

#include <cerrno>

namespace hosting::logging {

namespace {

// A batch grown by a burst of large entries is given back rather than kept
// for the life of the process.
constexpr std::size_t kKeepBytes = 256 * 1024;

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void CombiningWriter::append(std::string_view line) { append(line, {}); }

void CombiningWriter::append(std::string_view a, std::string_view b) {
  std::unique_lock lock(lock_);
  pending_.append(a);
  pending_.append(b);
  write_batches(lock, ++appended_);
}

void CombiningWriter::write_batches(std::unique_lock<std::mutex>& lock, std::uint64_t mine) {
  for (;;) {
    if (done_ >= mine) return;
    if (!busy_) break;
    written_.wait(lock);
  }
  // The line is still pending and nobody writes: write everything pending.
  busy_ = true;
  writing_.swap(pending_);
  const std::uint64_t last = appended_;
  lock.unlock();
  write_all(fd_, writing_);
  writing_.clear();
  if (writing_.capacity() > kKeepBytes) std::string().swap(writing_);
  lock.lock();
  done_ = last;
  busy_ = false;
  // Those whose lines were in the batch return; one of the others, if any,
  // writes the next batch.
  written_.notify_all();
}

}  // namespace hosting::logging
