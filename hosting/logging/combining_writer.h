#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace hosting::logging {

// Writes whole lines to one descriptor for many threads, one write(2) per
// batch instead of one per line. A caller appends its line to a shared
// buffer; when no write is under way it becomes the writer and writes
// everything gathered so far, its own line included, in one call; otherwise
// it waits until the batch holding its line has been written, or until the
// writer is done and it may write the next batch itself. So:
//   - lines are never interleaved, and they reach the descriptor in the
//     order their append() calls took the lock;
//   - append() returns only after its line has been handed to the kernel (a
//     crash right after a call loses nothing the call wrote);
//   - each writer writes one batch and leaves, so no caller stays writing on
//     behalf of an endless stream of others.
// A failed or refused write drops the batch (a console that refuses output
// is not worth failing for); EINTR and short writes are continued.
//
// Thread safety: append() from any number of threads. The descriptor is not
// owned.
class CombiningWriter {
 public:
  explicit CombiningWriter(int fd) : fd_(fd) {}
  CombiningWriter(const CombiningWriter&) = delete;
  CombiningWriter& operator=(const CombiningWriter&) = delete;

  void append(std::string_view line);
  // The same as append(a) and append(b) made at once: both parts go into the
  // same batch, in this order, with no other line between them.
  void append(std::string_view a, std::string_view b);

 private:
  void write_batches(std::unique_lock<std::mutex>& lock, std::uint64_t mine);

  const int fd_;
  std::mutex lock_;
  std::condition_variable written_;
  std::string pending_;  // appended, not yet taken by a writer
  std::string writing_;  // the batch being written; the writer's alone while `busy_`
  // Written under the lock; also read without it by callers that wait.
  std::atomic<bool> busy_{false};
  std::uint64_t appended_ = 0;            // sequence number of the last line appended
  std::atomic<std::uint64_t> done_{0};  // sequence number of the last line written
};

}  // namespace hosting::logging
