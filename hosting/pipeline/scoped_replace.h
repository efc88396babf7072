#pragma once

#include <utility>

namespace hosting::pipeline {

// Puts `value` into `slot` and restores the old value when the scope ends,
// also when a failure unwinds it. Stages use it to hand the inner part a
// request whose body or context differs, without copying the request.
template <class T>
class ScopedReplace {
 public:
  ScopedReplace(T& slot, T value) : slot_(slot), saved_(std::exchange(slot, std::move(value))) {}
  ~ScopedReplace() { slot_ = std::move(saved_); }
  ScopedReplace(const ScopedReplace&) = delete;
  ScopedReplace& operator=(const ScopedReplace&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace hosting::pipeline
