/*
 * Implements LineWriter's two paths. A line is either written at once or, while a HoldLines lives
 * on the thread and the loop accepts a flush, copied into the thread's HeldLines. HeldLines::flush
 * later groups the held lines per writer into writev calls through write_now. On pipes and
 * sockets, write_now coordinates short and long writes with an atomic counter, a flag and a mutex.
 */
#include "hosting/logging/line_writer.h"

#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "hosting/common/held_output.h"
#include "hosting/logging/file_system.h"

namespace hosting::logging {

namespace {

// Regular files and terminals keep any single write whole. Pipes, sockets and descriptors whose
// fstat fails are treated as whole only up to PIPE_BUF.
bool kernel_keeps_writes_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || ::isatty(fd) == 1;
}

// Set by the outermost HoldLines on this thread and cleared when that HoldLines ends.
thread_local bool holding = false;

}  // namespace

// The lines one thread holds back, in the order they were appended.
struct HeldLines {
  struct Line {
    LineWriter* writer;
    std::size_t offset;
    std::size_t size;
  };
  std::string bytes;
  std::vector<Line> lines;

  static HeldLines& of_this_thread() {
    thread_local HeldLines held;
    return held;
  }

  void add(LineWriter* writer, std::string_view a, std::string_view b) {
    lines.push_back({writer, bytes.size(), a.size() + b.size()});
    bytes += a;
    bytes += b;
  }

  // Writes every held line: each writer's lines in order, in as few writes
  // as its descriptor keeps whole. A few lines may wait for the loop's next
  // turn (`may_wait`), where more are likely to join them.
  static bool flush(bool may_wait) {
    HeldLines& held = of_this_thread();
    constexpr std::size_t kFewLines = 16;
    // Example: with 5 held lines and may_wait true, nothing is written and false is returned. At
    // 16 lines, or with may_wait false, every held line goes out.
    if (may_wait && held.lines.size() < kFewLines) return false;
    constexpr int kMaxParts = 64;
    iovec parts[kMaxParts];
    for (std::size_t first = 0; first < held.lines.size(); ++first) {
      LineWriter* writer = held.lines[first].writer;
      if (writer == nullptr) continue;  // written with an earlier line's group
      const std::size_t limit = writer->kernel_keeps_whole_ ? SIZE_MAX : PIPE_BUF;
      int count = 0;
      std::size_t bytes = 0;
      for (std::size_t i = first; i < held.lines.size(); ++i) {
        Line& line = held.lines[i];
        if (line.writer != writer) continue;
        // A group is cut before it would pass 64 parts or, when writes are not kept whole,
        // PIPE_BUF bytes. Example: with a PIPE_BUF of 4096, lines of 3000 and 2000 bytes take two
        // writes.
        if (count == kMaxParts || bytes + line.size > limit) {
          writer->write_now(parts, count, bytes);
          count = 0;
          bytes = 0;
        }
        parts[count++] = {held.bytes.data() + line.offset, line.size};
        bytes += line.size;
        // Clearing the writer marks the line as written, so the outer loop skips it when it
        // reaches that line as a group start.
        line.writer = nullptr;
      }
      if (count > 0) writer->write_now(parts, count, bytes);
    }
    held.lines.clear();
    constexpr std::size_t kKeepAtMost = 64 * 1024;
    if (held.bytes.capacity() > kKeepAtMost) {
      // Swapping with an empty string frees a buffer that grew past 64 KiB; a smaller buffer is
      // kept for reuse.
      std::string().swap(held.bytes);
    } else {
      held.bytes.clear();
    }
    return true;
  }
};

LineWriter::LineWriter(int fd) : fd_(fd), kernel_keeps_whole_(kernel_keeps_writes_whole(fd)) {}

void LineWriter::append(std::string_view a, std::string_view b) {
  const std::size_t bytes = a.size() + b.size();
  // A line over PIPE_BUF on a pipe or socket is never held. Neither is any line when the loop
  // refuses to hold; such lines are written now.
  if (holding && (kernel_keeps_whole_ || bytes <= PIPE_BUF) &&
      held_output::hold(&HeldLines::flush)) {
    HeldLines::of_this_thread().add(this, a, b);
    return;
  }
  // Releasing first keeps this thread's earlier held lines ahead of the line written now.
  held_output::release();  // what the thread holds goes first
  iovec parts[2] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()}};
  // An empty `b` is left out of the writev.
  write_now(parts, b.empty() ? 1 : 2, bytes);
}

void LineWriter::write_now(iovec* parts, int count, std::size_t bytes) {
  if (kernel_keeps_whole_) {
    write_all(fd_, parts, count);
    return;
  }
  if (bytes <= PIPE_BUF) {
    for (;;) {
      // Registers as a short write, then backs off if a long write has begun: it drops its count,
      // waits on the mutex the long writer holds, and retries. Sequentially consistent ordering of
      // this increment and flag load against the long writer's flag store and counter load keeps
      // both from going ahead at once.
      short_writes_.fetch_add(1, std::memory_order_seq_cst);
      if (!long_write_.load(std::memory_order_seq_cst)) break;
      short_writes_.fetch_sub(1, std::memory_order_seq_cst);
      std::lock_guard wait_for_the_long_write(long_writes_);
    }
    write_all(fd_, parts, count);
    short_writes_.fetch_sub(1, std::memory_order_release);
    return;
  }
  // The mutex keeps long writes one at a time. Raising the flag turns new short writes away, and
  // the spin waits out the short writes already under way.
  std::lock_guard lock(long_writes_);
  long_write_.store(true, std::memory_order_seq_cst);
  while (short_writes_.load(std::memory_order_seq_cst) != 0) ::sched_yield();
  write_all(fd_, parts, count);
  long_write_.store(false, std::memory_order_release);
}

// Only the outermost HoldLines clears the flag on destruction, so nested ones leave holding on.
HoldLines::HoldLines() noexcept : outer_(!holding) { holding = true; }

HoldLines::~HoldLines() {
  if (outer_) holding = false;
}

}  // namespace hosting::logging
