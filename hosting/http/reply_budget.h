#pragma once

#include <atomic>
#include <cstddef>

namespace hosting::http {

// Bounds the memory that replies waiting on their readers hold in total. A
// reply is held from the moment it is framed until its last byte has gone
// out, which a client that never reads can stretch to the write time-out
// (or forever, without one). Each reply may hold its first kFree bytes of
// body on its own; the bytes beyond them are taken from one budget that the
// whole process shares. A reply that finds the budget spent is cut to what
// it can hold: the client gets the start of the body, exact, and shorter.
//
// The API's replies of this size are failure texts that quote the body (a
// decoding failure's echo, a huge value); side listeners, whose profiles
// and expositions must stay whole, use no budget.
//
// Thread safety: every member may be called from any thread.
class ReplyBudget {
 public:
  static constexpr std::size_t kFree = 64 * 1024;
  static constexpr std::size_t kDefaultLimit = 64 * 1024 * 1024;

  explicit ReplyBudget(std::size_t limit = kDefaultLimit) noexcept : limit_(limit) {}
  ReplyBudget(const ReplyBudget&) = delete;
  ReplyBudget& operator=(const ReplyBudget&) = delete;

  // The one every server of the process uses.
  static ReplyBudget& process() noexcept;

  // Bytes of a reply of `wanted` bytes that may be held, were it taken
  // now: for a text that is not made yet, so that a large one is not made
  // in full only to be cut.
  std::size_t may_hold(std::size_t wanted) const noexcept;

  // Bytes held beyond each reply's free part, now.
  std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
  std::size_t limit() const noexcept { return limit_; }

  // What one reply holds; gives its part back when it ends.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { release(); }
    Hold(Hold&& other) noexcept
        : budget_(other.budget_), granted_(other.granted_), counted_(other.counted_) {
      other.budget_ = nullptr;
      other.counted_ = 0;
    }
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Bytes of the reply's body that may be sent.
    std::size_t granted() const noexcept { return granted_; }
    void release() noexcept;

   private:
    friend class ReplyBudget;
    ReplyBudget* budget_ = nullptr;
    std::size_t granted_ = 0;
    std::size_t counted_ = 0;
  };

  // Takes what a reply of `wanted` bytes may hold: all of it, or as much as
  // its free part and what is left of the budget allow.
  Hold take(std::size_t wanted) noexcept;

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace hosting::http
