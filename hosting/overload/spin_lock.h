#pragma once

#include <atomic>

namespace hosting::overload {

// A lock for a step of a few instructions: waiting spins instead of
// sleeping. Meets BasicLockable, for std::lock_guard.
class SpinLock {
 public:
  void lock() noexcept {
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) {
      }
    }
  }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_;
};

}  // namespace hosting::overload
