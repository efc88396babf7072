#pragma once

#include <array>
#include <atomic>
#include <mutex>

namespace hosting {

// A reader-writer lock for state that every request reads and that is
// replaced only at set-up and close. A reader marks a slot of its own, on a
// cache line no other reader writes, so readers on different threads never
// contend; a shared_mutex makes every reader write the one lock word, and
// that line moving between cores costs more than the reading it guards. A
// writer raises a flag and waits until every slot is clear; readers that
// come meanwhile wait for the writer to finish.
//
// Meets the SharedMutex requirements used by std::shared_lock and
// std::unique_lock. Not recursive for writers; a thread may take the
// shared side again while it holds it.
class ReadMostlyLock {
 public:
  void lock_shared() noexcept;
  void unlock_shared() noexcept;
  void lock();
  void unlock() noexcept;

 private:
  static constexpr std::size_t kSlots = 32;
  struct alignas(64) Slot {
    std::atomic<int> readers{0};
  };
  static std::size_t slot_of_this_thread() noexcept;

  std::array<Slot, kSlots> slots_;
  std::atomic<bool> writing_{false};
  std::mutex writers_;
};

}  // namespace hosting
