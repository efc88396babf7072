#pragma once

#include <utility>

namespace hosting {

// Runs `action` when the scope ends, also when a failure unwinds it or a
// coroutine frame is destroyed mid-wait. For clean-up that has no owner
// type of its own (ending a span, cancelling a context, resetting reused
// state). The action must not throw.
template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F action_;
};

}  // namespace hosting
