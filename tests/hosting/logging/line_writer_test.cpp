#include "hosting/logging/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hosting/common/held_output.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::logging {
namespace {

using testing::FakeLoop;
using testing::read_file;
using testing::TempDir;

// "<thread> <n> " followed by a run of letters whose length varies, so that
// a torn or interleaved line shows as a wrong length or a foreign letter.
std::string line_of(int thread, int n) {
  std::string line = std::to_string(thread) + " " + std::to_string(n) + " ";
  line.append(static_cast<std::size_t>(1 + (n * 37 + thread * 11) % 300),
              static_cast<char>('a' + thread));
  line.push_back('\n');
  return line;
}

// `text` holds `lines` lines of each of `threads` threads, each whole (as
// `expected(thread, n)` made it), exactly once and in its thread's order.
template <class Expected>
void expect_whole_lines_in_order(const std::string& text, int threads, int lines,
                                 const Expected& expected) {
  std::istringstream in(text);
  std::map<int, int> next;  // thread -> next expected line number
  std::string got;
  int total = 0;
  while (std::getline(in, got)) {
    std::istringstream fields(got);
    int t = -1, n = -1;
    fields >> t >> n;
    ASSERT_TRUE(t >= 0 && t < threads) << got.substr(0, 80);
    ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
    ASSERT_EQ(got + "\n", expected(t, n)) << "thread " << t << " line " << n << " torn";
    next[t] = n + 1;
    ++total;
  }
  EXPECT_EQ(total, threads * lines);
}

// Many threads at once: every line arrives whole and exactly once, each
// thread's lines in its own order, and a line is in the file by the time
// its append() returns.
TEST(LineWriter, ConcurrentLinesArriveWholeInOrderAndBeforeAppendReturns) {
  TempDir dir;
  const std::string path = dir / "out.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    LineWriter writer(fd);
    std::vector<std::thread> threads;
    std::vector<int> missing_after_return(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) {
          std::string line = line_of(t, n);
          if (n % 2 == 0) {
            writer.append(line);
          } else {
            // The two-part form: the parts stay together.
            writer.append(std::string_view(line).substr(0, 3), std::string_view(line).substr(3));
          }
          if (n % 50 == 49 && read_file(path).find(line) == std::string::npos) {
            ++missing_after_return[t];
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(missing_after_return[t], 0) << "thread " << t;
  }
  ::close(fd);

  expect_whole_lines_in_order(read_file(path), kThreads, kLines, line_of);
}

// Everything written to a pipe, collected by a thread of its own. `size`
// sets the pipe's capacity.
class PipeCapture {
 public:
  explicit PipeCapture(int size = 0) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    if (size > 0) ::fcntl(fds_[1], F_SETPIPE_SZ, size);
    reader_ = std::thread([this] {
      char buffer[8192];
      for (;;) {
        ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
        if (n <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  int write_end() const noexcept { return fds_[1]; }
  // Closes the write end and returns all that came through.
  std::string finish() {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
    return received_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string received_;
  std::thread reader_;
};

// line_of(), with every `every`th line (the one at `at`) made `times`
// PIPE_BUF longer, beyond what a pipe keeps whole.
auto with_long_lines(int every, int at, int times) {
  return [=](int t, int n) {
    std::string text = line_of(t, n);
    if (n % every == at) {
      text.pop_back();
      text.append(static_cast<std::size_t>(times * PIPE_BUF + n), static_cast<char>('a' + t));
      text.push_back('\n');
    }
    return text;
  };
}

// Through a pipe, where the kernel keeps only writes of up to PIPE_BUF
// whole: long lines (several times PIPE_BUF) written at the same time as
// short ones still arrive whole, and every line arrives exactly once.
TEST(LineWriter, LongAndShortLinesStayWholeThroughAPipe) {
  PipeCapture pipe;
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  const auto line = with_long_lines(7, 3, 3);
  {
    LineWriter writer(pipe.write_end());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) {
          std::string text = line(t, n);
          writer.append(std::string_view(text).substr(0, 2), std::string_view(text).substr(2));
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  expect_whole_lines_in_order(pipe.finish(), kThreads, kLines, line);
}

// Lines appended under HoldLines wait for the loop (a few of them one turn
// longer, for more to join them); a line written at once first writes what
// the thread holds; a waiter hears from the loop once its lines are written,
// never from inside a write; without a loop nothing is held.
TEST(LineWriter, HeldLinesWaitForTheLoopAndNeverOvertakeOrAreOvertaken) {
  TempDir dir;
  const std::string path = dir / "out.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  LineWriter writer(fd);
  {
    HoldLines hold;
    writer.append("no loop\n");
  }
  EXPECT_EQ(read_file(path), "no loop\n");
  std::string written_when_called;
  auto waiter = [&] {
    held_output::wait_for_release(
        [](void* w) { (*static_cast<std::function<void()>*>(w))(); },
        std::make_shared<std::function<void()>>([&] { written_when_called = read_file(path); }));
  };
  {
    FakeLoop loop;
    {
      HoldLines hold;
      writer.append("a\n");
      writer.append("b", "\n");
    }
    EXPECT_TRUE(held_output::pending());
    EXPECT_EQ(loop.queued.size(), 1u);
    waiter();
    loop.turn();  // two lines: they wait one turn more
    EXPECT_EQ(read_file(path), "no loop\n");
    EXPECT_EQ(written_when_called, "");
    loop.turn();
    EXPECT_EQ(read_file(path), "no loop\na\nb\n");
    EXPECT_EQ(written_when_called, "no loop\na\nb\n");
    EXPECT_FALSE(held_output::pending());

    {
      HoldLines hold;
      writer.append("c\n");
    }
    waiter();
    writer.append("now\n");  // not held: what is held goes first
    EXPECT_EQ(read_file(path), "no loop\na\nb\nc\nnow\n");
    EXPECT_EQ(written_when_called, "no loop\na\nb\n");  // only the loop calls back
    loop.turn();
    EXPECT_EQ(written_when_called, "no loop\na\nb\nc\nnow\n");

    {
      HoldLines hold;
      for (int i = 0; i < 20; ++i) writer.append("many\n");
    }
    loop.turn();  // enough lines to go at the first turn
    EXPECT_FALSE(held_output::pending());
    const std::string after_many = read_file(path);
    EXPECT_EQ(std::count(after_many.begin(), after_many.end(), 'y'), 20);
    {
      HoldLines hold;
      writer.append("d\n");
    }
    waiter();
    // A waiter called back as the loop ends may write again: that is not
    // held for a loop that no longer runs.
    held_output::wait_for_release([](void* w) { (*static_cast<std::function<void()>*>(w))(); },
                                  std::make_shared<std::function<void()>>([&] {
                                    HoldLines hold;
                                    writer.append("after the end\n");
                                  }));
  }  // a loop that ends writes what its thread holds and calls back
  EXPECT_TRUE(read_file(path).ends_with("many\nd\nafter the end\n"));
  EXPECT_TRUE(written_when_called.ends_with("many\nd\n"));
  EXPECT_FALSE(held_output::pending());
  ::close(fd);
}

// Held and immediate lines from many threads through a pipe, long ones
// among them: held lines go out in groups the kernel keeps whole, so every
// line still arrives whole, once and in its thread's order.
TEST(LineWriter, HeldLinesStayWholeAndInOrderThroughAPipe) {
  // The smallest pipe: a write larger than PIPE_BUF cannot go in at once,
  // so a group that large would be split around other threads' lines.
  PipeCapture pipe(PIPE_BUF);
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  const auto line = with_long_lines(11, 5, 2);
  {
    LineWriter writer(pipe.write_end());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        FakeLoop loop;
        for (int n = 0; n < kLines; ++n) {
          std::string text = line(t, n);
          if (n % 4 != 0) {
            HoldLines hold;
            writer.append(text);
          } else {
            writer.append(text);
          }
          if (n % 40 == 39) loop.turn();
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  expect_whole_lines_in_order(pipe.finish(), kThreads, kLines, line);
}

// A descriptor that refuses output costs the lines, not the caller.
TEST(LineWriter, RefusedWriteDropsTheLineAndReturns) {
  TempDir dir;
  const std::string path = dir / "out.log";
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);  // write: EBADF
  ASSERT_GE(fd, 0);
  LineWriter refused(fd);
  refused.append("lost\n");
  refused.append("lost", " too\n");
  ::close(fd);
  EXPECT_EQ(read_file(path), "");
}

}  // namespace
}  // namespace hosting::logging
