#include "hosting/common/read_mostly_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace hosting {
namespace {

// Readers on many threads never see a writer's change half made, and the
// writer's changes are all seen.
TEST(ReadMostlyLock, ReadersNeverSeeAHalfMadeChange) {
  ReadMostlyLock lock;
  long a = 0;
  long b = 0;  // always equal to a outside the writer's hold
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0};
  std::atomic<long> last_seen{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::shared_lock hold(lock);
        if (a != b) torn.fetch_add(1);
        last_seen.store(a);
      }
    });
  }
  constexpr long kChanges = 2000;
  for (long i = 1; i <= kChanges; ++i) {
    std::unique_lock hold(lock);
    a = i;
    std::this_thread::yield();  // give readers a chance to look in between
    b = i;
  }
  // Readers go on until one has seen the last change.
  while (last_seen.load() != kChanges) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
}

// How long a waiter is watched before it counts as waiting, and how long
// the test waits for anything at all.
constexpr std::chrono::milliseconds kSpun{20};
constexpr std::chrono::seconds kBound{30};

// The CPU time the thread has used so far; zero once it has ended.
std::chrono::nanoseconds cpu_time(std::thread& t) {
  clockid_t clock;
  timespec used{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0) {
    return {};
  }
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Whether the thread with this id sleeps (blocked, for instance on a mutex).
bool asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The state letter follows the name, which is in parentheses.
  std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// A thread that announces itself, then takes the lock its way and lets it
// go again.
class Contender {
 public:
  template <class TakeAndRelease>
  explicit Contender(TakeAndRelease take_and_release)
      : thread_([this, take_and_release] {
          tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
          arrived_ = true;
          take_and_release();
          got_ = true;
        }) {}
  ~Contender() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the thread has had the lock or is seen waiting for it:
  // asleep, or spinning for kSpun of its own CPU time since it arrived. A
  // thread that the machine has not run yet is not seen waiting, so a busy
  // machine makes this wait longer, never pass early. Returns whether it
  // had the lock.
  bool got_or_waits() {
    const auto until = std::chrono::steady_clock::now() + kBound;
    auto past_bound = [&until] { return std::chrono::steady_clock::now() > until; };
    while (!arrived_ && !past_bound()) std::this_thread::yield();
    const auto start = cpu_time(thread_);
    while (!got_ && !asleep(tid_) && cpu_time(thread_) - start < kSpun) {
      if (past_bound()) {
        ADD_FAILURE() << "the thread neither took the lock nor waited for it";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got_;
  }
  // Waits for the thread to end; returns whether it had the lock.
  bool join() {
    thread_.join();
    return got_;
  }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> arrived_{false};
  std::atomic<bool> got_{false};
  std::thread thread_;
};

// A writer waits for a reader that holds the lock.
TEST(ReadMostlyLock, AWriterWaitsForAReader) {
  ReadMostlyLock lock;
  lock.lock_shared();
  Contender writer([&lock] {
    lock.lock();
    lock.unlock();
  });
  EXPECT_FALSE(writer.got_or_waits()) << "the writer did not wait for the reader";
  lock.unlock_shared();
  EXPECT_TRUE(writer.join());
}

// A reader that comes while a writer holds the lock waits for the writer.
TEST(ReadMostlyLock, AReaderWaitsForAWriter) {
  ReadMostlyLock lock;
  lock.lock();
  Contender reader([&lock] {
    lock.lock_shared();
    lock.unlock_shared();
  });
  EXPECT_FALSE(reader.got_or_waits()) << "the reader did not wait for the writer";
  lock.unlock();
  EXPECT_TRUE(reader.join());
}

}  // namespace
}  // namespace hosting
