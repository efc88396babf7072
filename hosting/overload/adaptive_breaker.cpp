/*
 * Throttles a route by weighing recent failures against recent successes. admit() computes a
 * refusal ratio from the outcome window and refuses with that probability. Each Ticket later
 * records 1 or 0 into the same window.
 */
#include "hosting/overload/adaptive_breaker.h"

#include <cstdint>

namespace hosting::overload {

AdaptiveBreaker::AdaptiveBreaker(Options options)
    : outcomes_(kBuckets, kBucketWidth, /*ignore_current=*/false, options.clock),
      random_(std::move(options.random)),
      generator_(static_cast<std::uint64_t>(options.clock().count())) {}

double AdaptiveBreaker::refusal_ratio() const {
  std::int64_t accepts = 0;
  std::int64_t total = 0;
  outcomes_.visit([&](const BucketWindow::Bucket& b) {
    accepts += static_cast<std::int64_t>(b.sum);
    total += b.count;
  });
  // With 20 outcomes, 10 of them successes, the ratio is (15 - 15) / 21 = 0 and nothing is
  // refused. With 4 successes it is (15 - 6) / 21 ≈ 0.43.
  const double ratio = static_cast<double>(total - kProtection) - kK * static_cast<double>(accepts);
  return ratio / static_cast<double>(total + 1);
}

double AdaptiveBreaker::draw() {
  std::lock_guard lock(random_mu_);
  if (random_) return random_();
  // The top 53 bits as a fraction: exactly uniform over [0, 1), never 1.
  return static_cast<double>(generator_() >> 11) * 0x1.0p-53;
}

std::optional<AdaptiveBreaker::Ticket> AdaptiveBreaker::admit() {
  const double ratio = refusal_ratio();
  if (ratio <= 0) return Ticket(*this);
  if (draw() < ratio) return std::nullopt;
  return Ticket(*this);
}

void AdaptiveBreaker::Ticket::markSuccess() noexcept { owner_->outcomes_.record(1); }
void AdaptiveBreaker::Ticket::markFailure() noexcept { owner_->outcomes_.record(0); }

}  // namespace hosting::overload
