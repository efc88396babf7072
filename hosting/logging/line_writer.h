#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace hosting::logging {

// Writes whole lines to one descriptor for many threads, each line with one
// write(2) of its own and, on the common path, no lock: a lock or a hand-off
// between threads per line costs more than the write itself once every
// request writes an access entry.
//
// Lines stay whole because the kernel keeps a single write whole on the
// descriptors a console is made of: a regular file (the file position is
// taken under a lock), a terminal, and a pipe or socket for a line of at
// most PIPE_BUF bytes. A longer line on a pipe or socket could be split by
// the kernel around another thread's line, so it is written alone: it waits
// until the short writes under way are done and holds new ones back.
//
// append() returns once its line has been handed to the kernel, so a crash
// right after a call loses nothing the call wrote. A thread's lines reach
// the descriptor in the order it appended them. A failed or refused write
// drops the line (a console that refuses output is not worth failing for);
// EINTR and short writes are continued.
//
// A line appended while a HoldLines lives on the calling thread may instead
// be held back, when the thread's event loop offers a flush
// (hosting/common/held_output.h): the lines that its requests append in one
// turn of the loop then go out together, one write per descriptor, when the
// loop has run what was ready, and before any reply that follows them is
// sent. Held lines keep their order and wholeness: on a pipe or socket they
// are written in groups of at most PIPE_BUF bytes, and a line the thread
// writes at once first writes what it holds.
//
// Thread safety: append() from any number of threads. The descriptor is not
// owned; its kind is read once, by the constructor.
class LineWriter {
 public:
  explicit LineWriter(int fd);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void append(std::string_view line) { append(line, {}); }
  // `a` followed by `b` as one line: one write, nothing between them.
  void append(std::string_view a, std::string_view b);

 private:
  friend struct HeldLines;

  void write_now(iovec* parts, int count, std::size_t bytes);

  const int fd_;
  const bool kernel_keeps_whole_;  // every write is whole, whatever its size
  std::atomic<int> short_writes_{0};
  std::atomic<bool> long_write_{false};
  std::mutex long_writes_;
};

// Lets the lines appended on this thread while it lives be held back (see
// LineWriter). For the access entry, which is followed at once by its reply:
// a line written in the middle of a request's work is not held, since the
// request may wait a long time before anything would write it.
class HoldLines {
 public:
  HoldLines() noexcept;
  ~HoldLines();
  HoldLines(const HoldLines&) = delete;
  HoldLines& operator=(const HoldLines&) = delete;

 private:
  bool outer_;
};

}  // namespace hosting::logging
