#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hosting::context {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;

// The W3C trace context of the current span. All-zero ids mean "no span".
struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  std::uint8_t flags = 0;  // bit 0: sampled
  std::string trace_state;
  bool remote = false;

  bool has_trace_id() const noexcept;
  bool has_span_id() const noexcept;
  bool is_valid() const noexcept { return has_trace_id() && has_span_id(); }
  bool sampled() const noexcept { return (flags & 1) != 0; }
};

// Lower-case hex of the ids, as logs and headers print them.
std::string to_hex(const TraceId& id);
std::string to_hex(const SpanId& id);
void append_hex(std::string& out, const TraceId& id);
void append_hex(std::string& out, const SpanId& id);

// W3C baggage members in the order they were read.
using Baggage = std::vector<std::pair<std::string, std::string>>;

// One-shot cancellation shared by the copies of a Context. Thread safety:
// a request's Context lives on its connection's thread; cancel() and the
// callbacks run there, so no lock is taken.
class Cancellation {
 public:
  // A callback that its owner links in and takes out again: linking costs
  // no allocation, and a listener that is unlinked before it is destroyed
  // is never called afterwards (for watchers that end before the
  // cancellation does). The owner keeps the Cancellation alive while
  // linked.
  class Listener {
   public:
    virtual void on_cancelled() = 0;

   protected:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() = default;

   private:
    friend class Cancellation;
    Listener* prev_ = nullptr;
    Listener* next_ = nullptr;
    bool linked_ = false;
  };

  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  bool cancelled() const noexcept { return cancelled_; }
  // Fires every linked listener and every registered callback once; later
  // calls do nothing.
  void cancel();
  // Runs `fn` on cancellation (at once when already cancelled).
  void on_cancel(std::function<void()> fn);
  // Calls `l.on_cancelled()` on cancellation (at once when already
  // cancelled), unless it is unlinked first.
  void link(Listener& l);
  // Takes `l` out; nothing happens when it is not linked.
  void unlink(Listener& l) noexcept;

 private:
  bool cancelled_ = false;
  Listener* listeners_ = nullptr;
  std::vector<std::function<void()>> callbacks_;
};

// The per-request context: deadline, cancellation (client gone), span
// context and baggage. Copies share the cancellation state.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() : cancellation_(std::make_shared<Cancellation>()) {}
  // A context with the given cancellation (never null), for owners that
  // keep it inside a larger object of theirs.
  explicit Context(std::shared_ptr<Cancellation> cancellation)
      : cancellation_(std::move(cancellation)) {}

  const SpanContext& span_context() const noexcept { return span_; }
  void set_span_context(SpanContext span) { span_ = std::move(span); }
  const Baggage& baggage() const noexcept { return baggage_; }
  void set_baggage(Baggage b) { baggage_ = std::move(b); }

  const std::optional<Clock::time_point>& deadline() const noexcept { return deadline_; }
  // Keeps the earlier of the current and the new deadline.
  void set_deadline(Clock::time_point t) {
    if (!deadline_ || t < *deadline_) deadline_ = t;
  }

  Cancellation& cancellation() const noexcept { return *cancellation_; }
  bool cancelled() const noexcept { return cancellation_->cancelled(); }

 private:
  SpanContext span_;
  Baggage baggage_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<Cancellation> cancellation_;
};

// `now + d`, or the clock's last moment when that would not fit: a time-out
// of centuries means no time-out, never one that has already passed.
template <class Rep, class Period>
Context::Clock::time_point saturating_after(Context::Clock::time_point now,
                                            std::chrono::duration<Rep, Period> d) {
  using Duration = std::chrono::duration<Rep, Period>;
  const auto last = Context::Clock::time_point::max();
  // Truncating the room keeps `now + d` in range whenever `d` is below it.
  if (d >= std::chrono::duration_cast<Duration>(last - now)) return last;
  return now + std::chrono::duration_cast<Context::Clock::duration>(d);
}

}  // namespace hosting::context
