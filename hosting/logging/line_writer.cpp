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
#include "hosting/common/scope_exit.h"

namespace hosting::logging {

namespace {

bool kernel_keeps_writes_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || ::isatty(fd) == 1;
}

void write_all(int fd, iovec* at, int count) {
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

thread_local bool holding = false;

}  // namespace

// The lines one thread holds back, in the order they were appended, and
// the destinations they go to.
struct HeldLines {
  struct Line {
    std::size_t sink;  // index into `sinks`
    std::size_t offset;
    std::size_t size;
  };
  struct Sink {
    HeldLineSink* sink;
    std::shared_ptr<void> keep;
  };
  std::string bytes;
  std::vector<Line> lines;
  std::vector<Sink> sinks;

  static HeldLines& of_this_thread() {
    thread_local HeldLines held;
    return held;
  }

  void add(HeldLineSink& sink, std::string_view a, std::string_view b) {
    std::size_t index = 0;
    while (index < sinks.size() && sinks[index].sink != &sink) ++index;
    if (index == sinks.size()) sinks.push_back({&sink, sink.keep_while_held()});
    lines.push_back({index, bytes.size(), a.size() + b.size()});
    bytes += a;
    bytes += b;
  }

  // Hands every held line to its destination, each destination's lines in
  // order in one call. A few lines may wait for the loop's next turn
  // (`may_wait`), where more are likely to join them.
  static bool flush(bool may_wait) {
    HeldLines& held = of_this_thread();
    constexpr std::size_t kFewLines = 16;
    if (may_wait && held.lines.size() < kFewLines) return false;
    // What a destination does may write a line in turn (a closed file's
    // lines go to standard error) and so call this again: the lines are
    // written from a second set, which that call leaves alone, and the two
    // swap so that both keep their storage from batch to batch.
    thread_local bool writing_now = false;
    if (writing_now) return true;
    writing_now = true;
    ScopeExit done([] { writing_now = false; });
    thread_local HeldLines writing;
    std::swap(writing, held);
    thread_local std::vector<std::string_view> views;
    for (std::size_t s = 0; s < writing.sinks.size(); ++s) {
      views.clear();
      for (const Line& line : writing.lines) {
        if (line.sink == s) views.emplace_back(writing.bytes.data() + line.offset, line.size);
      }
      writing.sinks[s].sink->write_held(views);
    }
    views.clear();
    writing.lines.clear();
    writing.sinks.clear();
    constexpr std::size_t kKeepAtMost = 64 * 1024;
    if (writing.bytes.capacity() > kKeepAtMost) {
      std::string().swap(writing.bytes);
    } else {
      writing.bytes.clear();
    }
    return true;
  }
};

bool hold_line(HeldLineSink& sink, std::string_view a, std::string_view b) {
  if (!holding || !held_output::hold(&HeldLines::flush)) return false;
  HeldLines::of_this_thread().add(sink, a, b);
  return true;
}

LineWriter::LineWriter(int fd) : fd_(fd), kernel_keeps_whole_(kernel_keeps_writes_whole(fd)) {}

void LineWriter::append(std::string_view a, std::string_view b) {
  const std::size_t bytes = a.size() + b.size();
  if ((kernel_keeps_whole_ || bytes <= PIPE_BUF) && hold_line(*this, a, b)) return;
  held_output::release();  // what the thread holds goes first
  iovec parts[2] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()}};
  write_now(parts, b.empty() ? 1 : 2, bytes);
}

// Held lines go out in as few writes as the descriptor keeps whole.
void LineWriter::write_held(std::span<const std::string_view> lines) {
  const std::size_t limit = kernel_keeps_whole_ ? SIZE_MAX : PIPE_BUF;
  constexpr int kMaxParts = 64;
  iovec parts[kMaxParts];
  int count = 0;
  std::size_t bytes = 0;
  for (std::string_view line : lines) {
    if (count == kMaxParts || bytes + line.size() > limit) {
      write_now(parts, count, bytes);
      count = 0;
      bytes = 0;
    }
    parts[count++] = {const_cast<char*>(line.data()), line.size()};
    bytes += line.size();
  }
  if (count > 0) write_now(parts, count, bytes);
}

void LineWriter::write_now(iovec* parts, int count, std::size_t bytes) {
  if (kernel_keeps_whole_) {
    write_all(fd_, parts, count);
    return;
  }
  if (bytes <= PIPE_BUF) {
    for (;;) {
      short_writes_.fetch_add(1, std::memory_order_seq_cst);
      if (!long_write_.load(std::memory_order_seq_cst)) break;
      short_writes_.fetch_sub(1, std::memory_order_seq_cst);
      std::lock_guard wait_for_the_long_write(long_writes_);
    }
    write_all(fd_, parts, count);
    short_writes_.fetch_sub(1, std::memory_order_release);
    return;
  }
  std::lock_guard lock(long_writes_);
  long_write_.store(true, std::memory_order_seq_cst);
  while (short_writes_.load(std::memory_order_seq_cst) != 0) ::sched_yield();
  write_all(fd_, parts, count);
  long_write_.store(false, std::memory_order_release);
}

HoldLines::HoldLines() noexcept : outer_(!holding) { holding = true; }

HoldLines::~HoldLines() {
  if (outer_) holding = false;
}

}  // namespace hosting::logging
