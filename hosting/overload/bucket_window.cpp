/*
 * Keeps a ring of atomic buckets, each tagged with a time slot number. record() maps the clock to
 * a slot and then to a ring position, and resets a bucket only when its tag shows an older slot.
 */
#include "hosting/overload/bucket_window.h"

#include <stdexcept>

namespace hosting::overload {

BucketWindow::BucketWindow(int size, std::chrono::nanoseconds width, bool ignore_current,
                           MonotonicClock clock)
    : size_(size),
      width_(width),
      ignore_current_(ignore_current),
      clock_(std::move(clock)),
      origin_(clock_ ? clock_() : std::chrono::nanoseconds::zero()) {
  if (size < 1) throw std::invalid_argument("bucket window needs at least one slot");
  if (width <= std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("bucket window slot width must be above 0");
  }
  if (!clock_) throw std::invalid_argument("bucket window needs a clock");
  slots_ = std::make_unique<Slot[]>(static_cast<std::size_t>(size));
}

std::int64_t BucketWindow::slot_of(std::chrono::nanoseconds now) const noexcept {
  const std::int64_t since = (now - origin_).count();
  const std::int64_t w = width_.count();
  // Floor division, so that a reading before the creation time (possible
  // only on a test's clock) still lands on a boundary.
  std::int64_t s = since / w;
  // With width 250 and since -1, truncation gives 0, but the correct slot is -1.
  if (since % w < 0) --s;
  return s;
}

std::size_t BucketWindow::index_of(std::int64_t s) const noexcept {
  std::int64_t at = s % size_;
  // The C++ remainder keeps the sign, so slot -1 in a ring of 40 must be moved to index 39.
  if (at < 0) at += size_;
  return static_cast<std::size_t>(at);
}

BucketWindow::Bucket BucketWindow::read(std::size_t index, std::int64_t s) const noexcept {
  const Slot& b = slots_[index];
  if (b.tag.load(std::memory_order_acquire) != s) return {};
  return {b.sum.load(std::memory_order_relaxed), b.count.load(std::memory_order_relaxed)};
}

void BucketWindow::record(double value) {
  const std::int64_t s = slot_of(clock_());
  Slot& b = slot(s);
  std::int64_t tag = b.tag.load(std::memory_order_acquire);
  if (tag != s) {
    std::lock_guard lock(move_);
    // The tag is read again under the lock. Another thread may already have cleared the bucket for
    // this slot, leaving the tag equal to s and nothing to reset.
    tag = b.tag.load(std::memory_order_relaxed);
    if (tag > s) return;  // the bucket has moved on past this reading
    if (tag < s) {
      b.sum.store(0, std::memory_order_relaxed);
      b.count.store(0, std::memory_order_relaxed);
      // The tag is published last, with release, so a reader that sees the new tag also sees the
      // zeroed sum and count.
      b.tag.store(s, std::memory_order_release);
    }
    // last_ only grows, and it bounds how far visit() walks.
    if (s > last_.load(std::memory_order_relaxed)) last_.store(s, std::memory_order_release);
  }
  b.sum.fetch_add(value, std::memory_order_relaxed);
  b.count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace hosting::overload
