#include "hosting/server/exit_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

namespace hosting::server {
namespace {

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Ends the process as killed by `sig`: default action, unblocked here, raised
// at this thread.
[[noreturn]] void die_by(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Only reached if the signal was ignored by the default action, which
  // SIGTERM and SIGINT are not.
  std::abort();
}

}  // namespace

void block_exit_signals() {
  sigset_t set = exit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_exit_signals(std::function<void()> flush, std::chrono::milliseconds bound) {
  std::thread([flush = std::move(flush), bound] {
    const sigset_t set = exit_signals();
    int first = 0;
    if (sigwait(&set, &first) != 0) return;

    auto done = std::make_shared<std::atomic<bool>>(false);
    // Detached: if it never returns (a log writer stuck on a full disk), the
    // bound below still ends the process.
    std::thread([flush, done] {
      flush();
      done->store(true);
    }).detach();

    // Short waits for a second signal until the flush is done or the bound
    // has passed.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
      const timespec step{0, 10'000'000};
      siginfo_t info;
      const int second = sigtimedwait(&set, &info, &step);
      if (second > 0) die_by(second);
    }
    die_by(first);
  }).detach();
}

}  // namespace hosting::server
