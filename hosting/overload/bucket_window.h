#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "hosting/overload/monotonic_clock.h"

namespace hosting::overload {

// A rolling window of `size` time slots of equal width, each a bucket that
// sums the values recorded while its slot was current. Slot boundaries lie
// at the creation time plus whole multiples of the width; a slot that falls
// out of the window is cleared when the next value is recorded.
//
// Thread safety: record() takes the window's lock exclusively and visit()
// shared; no other lock is taken while it is held. The visitor therefore
// must not touch the window. The clock is read under the lock, so a reading
// is never older than the slot start that another caller has just moved.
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
    std::shared_lock lock(mu_);
    const int k = elapsed_slots(clock_());
    const int n = (k == 0 && ignore_current_) ? size_ - 1 : size_ - k;
    int at = (current_ + k + 1) % size_;
    for (int i = 0; i < n; ++i) {
      visitor(static_cast<const Bucket&>(buckets_[at]));
      if (++at == size_) at = 0;
    }
  }

  int size() const noexcept { return size_; }
  std::chrono::nanoseconds width() const noexcept { return width_; }

 private:
  // Whole slots from the current slot's start to `now`; `size` when that is
  // negative or not below the size (nothing in the window is current).
  int elapsed_slots(std::chrono::nanoseconds now) const noexcept;

  const int size_;
  const std::chrono::nanoseconds width_;
  const bool ignore_current_;
  const MonotonicClock clock_;

  mutable std::shared_mutex mu_;
  std::vector<Bucket> buckets_;
  int current_ = 0;
  std::chrono::nanoseconds current_start_;
};

}  // namespace hosting::overload
