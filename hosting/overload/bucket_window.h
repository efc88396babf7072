#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "hosting/overload/monotonic_clock.h"

namespace hosting::overload {

// A rolling window of `size` time slots of equal width, each a bucket that
// sums the values recorded while its slot was current. Slot boundaries lie
// at the creation time plus whole multiples of the width; a slot that falls
// out of the window is cleared when the next value is recorded.
//
// Thread safety: record() and visit() from any number of threads. Every
// request records into a window, so the common path takes no lock: a
// bucket is tagged with the slot it holds, a record into a bucket already
// tagged with the current slot is two atomic adds, and only the first
// record of a new slot takes the window's lock to clear the bucket. visit()
// reads without a lock: a record that runs meanwhile may be seen in part
// (its sum without its count), which the statistical readers of a window
// tolerate. A value whose clock reading is older than its bucket's slot
// (its thread stalled for a whole window) is dropped.
class BucketWindow {
 public:
  struct Bucket {
    double sum = 0;
    std::int64_t count = 0;
  };

  // `size` at least 1 and `width` above 0, else std::invalid_argument.
  // With `ignore_current`, visit() leaves out the slot that contains now.
  BucketWindow(int size, std::chrono::nanoseconds width, bool ignore_current,
               MonotonicClock clock = monotonic_now);

  // Adds `value` to the sum of the slot that contains now and 1 to its count.
  void record(double value);

  // Hands `visitor` (callable with `const Bucket&`) the buckets of the slots
  // inside the window, oldest first, leaving out those that received nothing
  // since they entered the window and, with `ignore_current`, the slot that
  // contains now. Changes nothing.
  template <class Visitor>
  void visit(Visitor&& visitor) const {
    // The newest slot first, the clock after it: a record's slot comes from
    // a reading taken before it was published, so on a monotonic clock this
    // reading is never older. Only a test's clock goes back; then nothing
    // in the window is current.
    std::int64_t last = last_.load(std::memory_order_acquire);
    const std::int64_t now = slot_of(clock_());
    if (now < last) return;
    if (last == now && ignore_current_) --last;
    // The buckets in ring order, without a division per slot: a visit per
    // request over dozens of slots would otherwise cost more than all else.
    const std::int64_t first = std::max(now - size_ + 1, kFirstSlot);
    std::size_t at = index_of(first);
    for (std::int64_t s = first; s <= last; ++s) {
      visitor(read(at, s));
      if (++at == static_cast<std::size_t>(size_)) at = 0;
    }
  }

  int size() const noexcept { return size_; }
  std::chrono::nanoseconds width() const noexcept { return width_; }

 private:
  // The lowest slot a window can visit: a fresh window's slots before its
  // creation count as inside it and empty.
  static constexpr std::int64_t kFirstSlot = std::numeric_limits<std::int64_t>::min() / 2;

  struct Slot {
    std::atomic<std::int64_t> tag{std::numeric_limits<std::int64_t>::min()};
    std::atomic<double> sum{0};
    std::atomic<std::int64_t> count{0};
  };

  // Whole widths from the creation time to `now`, rounded down.
  std::int64_t slot_of(std::chrono::nanoseconds now) const noexcept;
  // Where slot `s` lives in the ring.
  std::size_t index_of(std::int64_t s) const noexcept;
  Slot& slot(std::int64_t s) const noexcept { return slots_[index_of(s)]; }
  // Slot `s`'s bucket (at `index`, its place in the ring), empty when its
  // bucket holds another slot.
  Bucket read(std::size_t index, std::int64_t s) const noexcept;

  const int size_;
  const std::chrono::nanoseconds width_;
  const bool ignore_current_;
  const MonotonicClock clock_;
  const std::chrono::nanoseconds origin_;

  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::int64_t> last_{0};  // the newest slot recorded into (or the creation slot)
  std::mutex move_;                    // taken only to clear a bucket for a new slot
};

}  // namespace hosting::overload
