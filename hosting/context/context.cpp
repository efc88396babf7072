/*
 * Hex printing and presence checks for span ids, and the one-shot Cancellation: an intrusive
 * doubly linked list of Listener objects plus a vector of std::function callbacks. cancel() sets
 * its flag before firing anything, so link() or on_cancel() called from then on runs at once
 * instead of storing. Listeners fire before callbacks, and since link() pushes at the head, the
 * most recently linked listener fires first.
 */
#include "hosting/context/context.h"

#include <algorithm>

namespace hosting::context {
namespace {

template <std::size_t N>
void append(std::string& out, const std::array<std::uint8_t, N>& id) {
  // Each byte gives two digits, high nibble first: 0x3a becomes "3a"; the buffer has no
  // terminator, so the length is passed explicitly.
  static constexpr char digits[] = "0123456789abcdef";
  char text[N * 2];
  for (std::size_t i = 0; i < N; ++i) {
    text[2 * i] = digits[id[i] >> 4];
    text[2 * i + 1] = digits[id[i] & 0xf];
  }
  out.append(text, N * 2);
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& id) {
  std::string out;
  append(out, id);
  return out;
}

template <std::size_t N>
bool non_zero(const std::array<std::uint8_t, N>& id) {
  // An all-zero id counts as absent.
  return std::any_of(id.begin(), id.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace

bool SpanContext::has_trace_id() const noexcept { return non_zero(trace_id); }
bool SpanContext::has_span_id() const noexcept { return non_zero(span_id); }

std::string to_hex(const TraceId& id) { return hex(id); }
std::string to_hex(const SpanId& id) { return hex(id); }
void append_hex(std::string& out, const TraceId& id) { append(out, id); }
void append_hex(std::string& out, const SpanId& id) { append(out, id); }

void Cancellation::cancel() {
  if (cancelled_) return;
  // Set before anything runs, so a listener or callback calling cancel() again returns at once.
  cancelled_ = true;
  // A listener may unlink others (or itself) while it runs: take one at a
  // time from the front.
  while (listeners_ != nullptr) {
    Listener* l = listeners_;
    // Unlinked before it is called, so the listener may destroy itself inside on_cancelled().
    unlink(*l);
    l->on_cancelled();
  }
  // Moved out first; a callback that registers another gets it run immediately, since the flag is
  // already set.
  auto callbacks = std::move(callbacks_);
  callbacks_.clear();
  for (auto& fn : callbacks) fn();
}

void Cancellation::link(Listener& l) {
  // A second link of the same listener is ignored rather than inserted twice.
  if (l.linked_) return;
  if (cancelled_) {
    l.on_cancelled();
    return;
  }
  // Pushed at the head: O(1) and no allocation.
  l.prev_ = nullptr;
  l.next_ = listeners_;
  if (listeners_ != nullptr) listeners_->prev_ = &l;
  listeners_ = &l;
  l.linked_ = true;
}

void Cancellation::unlink(Listener& l) noexcept {
  if (!l.linked_) return;
  // Only the head has no predecessor, so removing it advances listeners_.
  if (l.prev_ != nullptr) {
    l.prev_->next_ = l.next_;
  } else {
    listeners_ = l.next_;
  }
  if (l.next_ != nullptr) l.next_->prev_ = l.prev_;
  l.prev_ = l.next_ = nullptr;
  l.linked_ = false;
}

void Cancellation::on_cancel(std::function<void()> fn) {
  if (cancelled_) {
    fn();
    return;
  }
  callbacks_.push_back(std::move(fn));
}

}  // namespace hosting::context
