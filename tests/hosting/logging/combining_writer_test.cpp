#include "hosting/logging/combining_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/hosting/logging/test_support.h"

namespace hosting::logging {
namespace {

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

// Many threads at once: every line arrives whole and exactly once, each
// thread's lines in its own order, and a line is in the file by the time
// its append() returns.
TEST(CombiningWriter, ConcurrentLinesArriveWholeInOrderAndBeforeAppendReturns) {
  TempDir dir;
  const std::string path = dir / "out.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    CombiningWriter writer(fd);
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

  std::istringstream in(read_file(path));
  std::map<int, int> next;  // thread -> next expected line number
  std::string got;
  int total = 0;
  while (std::getline(in, got)) {
    std::istringstream fields(got);
    int t = -1, n = -1;
    fields >> t >> n;
    ASSERT_TRUE(t >= 0 && t < kThreads) << got;
    EXPECT_EQ(n, next[t]) << "thread " << t << " out of order";
    EXPECT_EQ(got + "\n", line_of(t, n));
    next[t] = n + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// A descriptor that refuses output costs the lines, not the caller, and
// does not stop the writer: later callers still get their own batch.
TEST(CombiningWriter, RefusedWriteDropsTheBatchAndReturns) {
  TempDir dir;
  const std::string path = dir / "out.log";
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);  // write: EBADF
  ASSERT_GE(fd, 0);
  CombiningWriter refused(fd);
  refused.append("lost\n");
  refused.append("lost", " too\n");
  ::close(fd);
  EXPECT_EQ(read_file(path), "");
}

}  // namespace
}  // namespace hosting::logging
