#include "hosting/overload/token_pool.h"

#include <stdexcept>

namespace hosting::overload {

TokenPool::TokenPool(std::int64_t capacity) : capacity_(capacity) {
  if (capacity <= 0) throw std::invalid_argument("token pool capacity must be above 0");
}

bool TokenPool::try_take() noexcept {
  // A compare-and-swap instead of add-then-undo: an add that overshoots and
  // is taken back would, for that moment, make a concurrent taker see a full
  // pool that is not full.
  std::int64_t used = in_use_.load(std::memory_order_relaxed);
  do {
    if (used >= capacity_) return false;
  } while (!in_use_.compare_exchange_weak(used, used + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
  return true;
}

void TokenPool::give_back() noexcept { in_use_.fetch_sub(1, std::memory_order_release); }

}  // namespace hosting::overload
