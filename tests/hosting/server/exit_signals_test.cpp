#include "hosting/server/exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace hosting::server {
namespace {

using namespace std::chrono_literals;

// Runs the watcher in a child process whose flush takes `flush_time`, sends
// `signals` to it one after the other, and returns how the child ended and
// how long after the first signal. Each signal after the first is sent once
// the flush has started: sent together, both would be pending at once and
// the lower-numbered one taken first, whatever the order they were sent in.
struct Ending {
  int signal = 0;
  std::chrono::milliseconds after{0};
};

Ending end_child(std::chrono::milliseconds flush_time, std::chrono::milliseconds bound,
                 std::initializer_list<int> signals) {
  int ready[2];
  int flushing[2];
  if (pipe(ready) != 0 || pipe(flushing) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    block_exit_signals();
    const int flushing_fd = flushing[1];
    watch_exit_signals(
        [flush_time, flushing_fd] {
          (void)write(flushing_fd, "f", 1);
          std::this_thread::sleep_for(flush_time);
        },
        bound);
    (void)write(ready[1], "r", 1);
    for (;;) pause();
  }
  char byte;
  (void)read(ready[0], &byte, 1);
  const auto start = std::chrono::steady_clock::now();
  bool first = true;
  for (int sig : signals) {
    if (!first) (void)read(flushing[0], &byte, 1);
    first = false;
    kill(pid, sig);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], flushing[0], flushing[1]}) close(fd);
  return {WIFSIGNALED(status) ? WTERMSIG(status) : 0,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                start)};
}

TEST(ExitSignals, TheProcessEndsByTheSignalOnceTheFlushIsDone) {
  for (int sig : {SIGTERM, SIGINT}) {
    Ending e = end_child(200ms, 30s, {sig});
    EXPECT_EQ(e.signal, sig);
    EXPECT_GE(e.after, 200ms) << "ended before the flush was done";
  }
}

TEST(ExitSignals, ASecondSignalEndsTheFlushAtOnce) {
  Ending e = end_child(30s, 60s, {SIGTERM, SIGINT});
  EXPECT_EQ(e.signal, SIGINT);
  EXPECT_LT(e.after, 20s) << "waited for the flush despite the second signal";
}

TEST(ExitSignals, AFlushThatNeverEndsIsCutAtTheBound) {
  Ending e = end_child(60s, 300ms, {SIGTERM});
  EXPECT_EQ(e.signal, SIGTERM);
  EXPECT_LT(e.after, 30s);
}

}  // namespace
}  // namespace hosting::server
