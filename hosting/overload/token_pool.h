#pragma once

#include <atomic>
#include <cstdint>

namespace hosting::overload {

// A fixed number of tokens, one per request in flight on a route. Taking
// and giving back never wait: a request gets a token at once or not at all.
//
// Thread safety: every member may be called from any thread.
class TokenPool {
 public:
  // `capacity` must be above 0.
  explicit TokenPool(std::int64_t capacity);

  // Takes a token when one is free.
  bool try_take() noexcept;
  // Gives back a token taken by try_take; exactly once per token.
  void give_back() noexcept;

  std::int64_t capacity() const noexcept { return capacity_; }
  std::int64_t in_use() const noexcept { return in_use_.load(std::memory_order_relaxed); }

 private:
  const std::int64_t capacity_;
  std::atomic<std::int64_t> in_use_{0};
};

}  // namespace hosting::overload
