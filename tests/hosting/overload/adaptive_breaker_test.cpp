#include "hosting/overload/adaptive_breaker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/hosting/overload/manual_clock.h"

namespace hosting::overload {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// A breaker on a clock and a random source of the test's own: every draw
// returns `next` and is counted.
struct Harness {
  ManualClock t;
  double next = 0;
  int draws = 0;
  AdaptiveBreaker breaker{{.clock = t.clock(), .random = [this] {
                             ++draws;
                             return next;
                           }}};

  // Records the outcomes through admitted requests; draws close to 1 admit
  // whatever the ratio, and are not counted.
  void outcomes(int failures, int successes) {
    next = std::nextafter(1.0, 0.0);
    for (int i = 0; i < failures + successes; ++i) {
      auto ticket = breaker.admit();
      ASSERT_TRUE(ticket) << "refused while recording the history";
      if (i < failures) {
        ticket->markFailure();
      } else {
        ticket->markSuccess();
      }
    }
    draws = 0;
  }

  bool admits_with(double u) {
    next = u;
    return breaker.admit().has_value();
  }
};

// The refusal probability is the ratio itself: a draw just below it refuses
// and a draw equal to it admits.
TEST(AdaptiveBreaker, RefusesWithTheRatioOfFailuresOverProtection) {
  struct Case {
    int failures;
    int successes;
    double ratio;
  };
  const Case cases[] = {
      {10, 0, 5.0 / 11.0},
      {60, 40, 35.0 / 101.0},
      {6, 0, 1.0 / 7.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.failures << " failures, " << c.successes << " successes");
    Harness h;
    h.outcomes(c.failures, c.successes);
    EXPECT_FALSE(h.admits_with(std::nextafter(c.ratio, 0.0)));
    EXPECT_TRUE(h.admits_with(c.ratio));
    // A refusal records nothing, so the ratio stays where it was.
    EXPECT_FALSE(h.admits_with(std::nextafter(c.ratio, 0.0)));
    EXPECT_EQ(h.draws, 3);
  }
}

// Up to five outcomes, or enough successes, give a ratio of 0 or less:
// admitted without a draw.
TEST(AdaptiveBreaker, AdmitsWithoutDrawingWhileTheRatioIsNotPositive) {
  struct Case {
    int failures;
    int successes;
  };
  // (6, 2) and (100, 190) sit exactly on a ratio of 0.
  for (const Case c : {Case{0, 0}, Case{5, 0}, Case{3, 2}, Case{6, 2}, Case{100, 190}}) {
    Harness h;
    h.outcomes(c.failures, c.successes);
    EXPECT_TRUE(h.admits_with(0.0)) << c.failures << " failures";
    EXPECT_EQ(h.draws, 0) << c.failures << " failures";
  }
  // One success fewer than the last case tips the ratio above 0.
  Harness h;
  h.outcomes(100, 189);
  EXPECT_FALSE(h.admits_with(0.0));
}

// Outcomes count for 10 s (40 slots of 250 ms, the current one included);
// then the window is empty and every request is admitted.
TEST(AdaptiveBreaker, FailuresFadeAfterTenSeconds) {
  Harness h;
  h.outcomes(10, 0);
  h.t.advance(9750ms);  // the last slot of the window
  EXPECT_FALSE(h.admits_with(0.0));
  h.t.advance(250ms);
  EXPECT_TRUE(h.admits_with(0.0));
  EXPECT_EQ(h.draws, 1);
}

TEST(AdaptiveBreaker, OwnRandomSourceRefusesAboutTheRatio) {
  ManualClock t;
  AdaptiveBreaker breaker({.clock = t.clock(), .random = {}});
  for (int i = 0; i < 10; ++i) breaker.admit()->markFailure();
  int refused = 0;
  constexpr int kTries = 20000;
  for (int i = 0; i < kTries; ++i) refused += breaker.admit() ? 0 : 1;
  // 5/11 of 20000 is 9091; the bound is over 10 standard deviations.
  EXPECT_NEAR(refused, kTries * 5.0 / 11.0, 800);
}

}  // namespace
}  // namespace hosting::overload
