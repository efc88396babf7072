/*
 * Only the part of a reply beyond kFree is counted in the shared atomic total. take reserves it
 * with a compare-exchange loop, and a Hold gives it back on release, destruction or
 * move-assignment.
 */
#include "hosting/http/reply_budget.h"

#include <algorithm>

namespace hosting::http {

ReplyBudget& ReplyBudget::process() noexcept {
  static ReplyBudget budget;
  return budget;
}

std::size_t ReplyBudget::may_hold(std::size_t wanted) const noexcept {
  if (wanted <= kFree) return wanted;
  const std::size_t held = held_.load(std::memory_order_relaxed);
  const std::size_t left = held < limit_ ? limit_ - held : 0;
  // With kFree = 64 KiB, only 10 bytes left and 100 wanted above kFree, the answer is kFree + 10.
  return kFree + std::min(wanted - kFree, left);
}

ReplyBudget::Hold ReplyBudget::take(std::size_t wanted) noexcept {
  Hold hold;
  if (wanted <= kFree) {
    hold.granted_ = wanted;
    return hold;
  }
  std::size_t held = held_.load(std::memory_order_relaxed);
  std::size_t counted = 0;
  do {
    const std::size_t left = held < limit_ ? limit_ - held : 0;
    counted = std::min(wanted - kFree, left);
    // A spent budget still grants the free part; counted_ stays 0, so release later subtracts
    // nothing.
    if (counted == 0) break;
  } while (!held_.compare_exchange_weak(held, held + counted, std::memory_order_relaxed));
  hold.budget_ = this;
  hold.granted_ = kFree + counted;
  hold.counted_ = counted;
  return hold;
}

ReplyBudget::Hold& ReplyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    granted_ = other.granted_;
    counted_ = other.counted_;
    other.budget_ = nullptr;
    other.counted_ = 0;
  }
  return *this;
}

void ReplyBudget::Hold::release() noexcept {
  if (budget_ != nullptr && counted_ > 0) {
    budget_->held_.fetch_sub(counted_, std::memory_order_relaxed);
  }
  budget_ = nullptr;
  counted_ = 0;
}

}  // namespace hosting::http
