#include "hosting/common/read_mostly_lock.h"

#include <sched.h>

namespace hosting {

std::size_t ReadMostlyLock::slot_of_this_thread() noexcept {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

void ReadMostlyLock::lock_shared() noexcept {
  Slot& slot = slots_[slot_of_this_thread()];
  for (;;) {
    // Marked first, checked after (both sequentially consistent): a writer
    // that raised its flag before this check sees the mark when it scans.
    slot.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) return;
    slot.readers.fetch_sub(1, std::memory_order_release);
    // Blocks while a writer holds the lock, rather than spinning.
    std::lock_guard wait_for_the_writer(writers_);
  }
}

void ReadMostlyLock::unlock_shared() noexcept {
  slots_[slot_of_this_thread()].readers.fetch_sub(1, std::memory_order_release);
}

void ReadMostlyLock::lock() {
  writers_.lock();
  writing_.store(true, std::memory_order_seq_cst);
  for (Slot& slot : slots_) {
    while (slot.readers.load(std::memory_order_seq_cst) != 0) ::sched_yield();
  }
}

void ReadMostlyLock::unlock() noexcept {
  writing_.store(false, std::memory_order_release);
  writers_.unlock();
}

}  // namespace hosting
