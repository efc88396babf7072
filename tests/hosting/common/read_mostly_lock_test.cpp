#include "hosting/common/read_mostly_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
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

// A writer waits for a reader that holds the lock, and a reader that comes
// while the writer holds it waits for the writer.
TEST(ReadMostlyLock, WriterAndReadersWaitForEachOther) {
  ReadMostlyLock lock;
  lock.lock_shared();
  std::atomic<bool> written{false};
  std::atomic<bool> let_go{false};
  std::thread writer([&] {
    std::unique_lock hold(lock);
    written = true;
    while (!let_go.load()) std::this_thread::yield();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(written.load()) << "the writer did not wait for the reader";
  lock.unlock_shared();
  while (!written.load()) std::this_thread::yield();
  std::atomic<bool> read{false};
  std::thread reader([&] {
    std::shared_lock hold(lock);
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(read.load()) << "the reader did not wait for the writer";
  let_go = true;
  writer.join();
  reader.join();
  EXPECT_TRUE(read.load());
}

}  // namespace
}  // namespace hosting
