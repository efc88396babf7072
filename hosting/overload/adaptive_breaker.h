#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>

#include "hosting/overload/bucket_window.h"
#include "hosting/overload/monotonic_clock.h"

namespace hosting::overload {

// Client-side adaptive throttling of one route: a request is refused with
// probability ((total - 5) - 1.5 * accepts) / (total + 1), where total and
// accepts are the outcomes and successes recorded in the last 10 s. There
// is no open or closed state; refusals fade as failures age out.
//
// Thread safety: every member may be called from any thread. Only the
// random draw is under the breaker's lock; the ratio comes from a window
// visit just before it, so concurrent admissions may see slightly
// different histories.
class AdaptiveBreaker {
 public:
  static constexpr int kBuckets = 40;
  static constexpr std::chrono::milliseconds kBucketWidth{250};
  static constexpr double kK = 1.5;  // weight of the accepted requests
  static constexpr std::int64_t kProtection = 5;

  // A uniform source of numbers in [0, 1).
  using RandomSource = std::function<double()>;

  struct Options {
    MonotonicClock clock = monotonic_now;
    // Empty: a generator of the breaker's own, seeded from the clock.
    RandomSource random;
  };

  // The admission of one request; exactly one mark is expected once its
  // outcome is known. Copying it would allow a second mark, so it only moves.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) noexcept = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    void markSuccess() noexcept;
    void markFailure() noexcept;

   private:
    friend class AdaptiveBreaker;
    explicit Ticket(AdaptiveBreaker& owner) : owner_(&owner) {}
    AdaptiveBreaker* owner_;
  };

  AdaptiveBreaker() : AdaptiveBreaker(Options{}) {}
  explicit AdaptiveBreaker(Options options);

  // A ticket, or none when the request is refused. A refusal records nothing.
  std::optional<Ticket> admit();

 private:
  double refusal_ratio() const;
  double draw();

  BucketWindow outcomes_;  // 1 per success, 0 per failure
  std::mutex random_mu_;
  RandomSource random_;
  std::mt19937_64 generator_;
};

}  // namespace hosting::overload
