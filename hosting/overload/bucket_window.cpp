#include "hosting/overload/bucket_window.h"

#include <stdexcept>

namespace hosting::overload {

BucketWindow::BucketWindow(int size, std::chrono::nanoseconds width, bool ignore_current,
                           MonotonicClock clock)
    : size_(size), width_(width), ignore_current_(ignore_current), clock_(std::move(clock)) {
  if (size < 1) throw std::invalid_argument("bucket window needs at least one slot");
  if (width <= std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("bucket window slot width must be above 0");
  }
  if (!clock_) throw std::invalid_argument("bucket window needs a clock");
  buckets_.resize(static_cast<std::size_t>(size));
  current_start_ = clock_();
}

int BucketWindow::elapsed_slots(std::chrono::nanoseconds now) const noexcept {
  const auto since = now - current_start_;
  if (since < std::chrono::nanoseconds::zero()) return size_;
  const auto k = since / width_;
  return k >= size_ ? size_ : static_cast<int>(k);
}

void BucketWindow::record(double value) {
  std::unique_lock lock(mu_);
  const std::chrono::nanoseconds now = clock_();
  const int k = elapsed_slots(now);
  if (k > 0) {
    int at = current_;
    for (int i = 0; i < k; ++i) {
      if (++at == size_) at = 0;
      buckets_[at] = Bucket{};
    }
    current_ = at;
    // The latest slot boundary not after now. The remainder is taken as a
    // floor, so a reading before the current start (impossible on a
    // monotonic clock, possible on a test's) still lands on a boundary.
    auto offset = (now - current_start_) % width_;
    if (offset < std::chrono::nanoseconds::zero()) offset += width_;
    current_start_ = now - offset;
  }
  Bucket& bucket = buckets_[current_];
  bucket.sum += value;
  ++bucket.count;
}

}  // namespace hosting::overload
