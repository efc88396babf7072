/*
 * Tests TokenPool from one thread and from many. Alone, it grants at most its capacity, grants
 * again after give_back, and rejects a capacity of zero. Eight threads then each try 20000 times
 * to take, count themselves as holders, and give back. The test checks that the highest holder
 * count seen stays within the capacity and that every token returns to the pool.
 */
#include "hosting/overload/token_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hosting::overload {
namespace {

TEST(TokenPool, HandsOutAtMostItsCapacity) {
  TokenPool pool(2);
  EXPECT_TRUE(pool.try_take());
  EXPECT_TRUE(pool.try_take());
  EXPECT_FALSE(pool.try_take());
  pool.give_back();
  EXPECT_TRUE(pool.try_take());
  EXPECT_FALSE(pool.try_take());
  EXPECT_THROW(TokenPool(0), std::invalid_argument);
}

// Many threads taking and giving back: the holders never outnumber the
// tokens,.
TEST(TokenPool, ConcurrentHoldersNeverExceedTheCapacity) {
  constexpr int kCapacity = 3;
  TokenPool pool(kCapacity);
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (!pool.try_take()) continue;
        int now = holders.fetch_add(1) + 1;
        int seen = most.load();
        // Raises `most` to `now` only when `now` is higher. A failed compare_exchange_weak reloads
        // `seen`, so the loop ends once `seen` is at least `now`, including when another thread
        // has already raised it.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        taken.fetch_add(1);
        // Holders are counted down before the token goes back. In the other order, a thread could
        // take the returned token and count itself while this one is still counted, showing
        // capacity + 1 holders without any fault in the pool.
        holders.fetch_sub(1);
        pool.give_back();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), kCapacity);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(pool.in_use(), 0);
  // Every token came back: the whole capacity can be taken again.
  for (int i = 0; i < kCapacity; ++i) EXPECT_TRUE(pool.try_take());
  EXPECT_FALSE(pool.try_take());
}

}  // namespace
}  // namespace hosting::overload
