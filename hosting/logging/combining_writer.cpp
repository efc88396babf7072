#include "hosting/logging/combining_writer.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace hosting::logging {

namespace {

// A batch grown by a burst of large entries is given back rather than kept
// for the life of the process.
constexpr std::size_t kKeepBytes = 256 * 1024;

// How long a caller whose line is in the batch being written polls before it
// sleeps: a few tens of microseconds.
constexpr int kSpins = 400;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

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
  const auto settled = [&] {
    return done_.load(std::memory_order_acquire) >= mine || !busy_.load(std::memory_order_acquire);
  };
  for (bool spun = false;;) {
    if (done_.load(std::memory_order_relaxed) >= mine) return;
    if (!busy_.load(std::memory_order_relaxed)) break;
    if (!spun) {
      // A batch takes a few microseconds to write; sleeping on the condition
      // and being woken costs more than that on a busy machine, and the
      // caller's thread cannot serve anything else meanwhile anyway.
      spun = true;
      lock.unlock();
      for (int i = 0; i < kSpins && !settled(); ++i) pause();
      lock.lock();
      continue;
    }
    written_.wait(lock);
  }
  // The line is still pending and nobody writes: write everything pending.
  busy_.store(true, std::memory_order_relaxed);
  writing_.swap(pending_);
  const std::uint64_t last = appended_;
  lock.unlock();
  write_all(fd_, writing_);
  writing_.clear();
  if (writing_.capacity() > kKeepBytes) std::string().swap(writing_);
  lock.lock();
  done_.store(last, std::memory_order_release);
  busy_.store(false, std::memory_order_release);
  // Those whose lines were in the batch return; one of the others, if any,
  // writes the next batch.
  written_.notify_all();
}

}  // namespace hosting::logging
