#include "hosting/overload/load_shedder.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hosting/overload/shedding_mode.h"
#include "hosting/settings/settings.h"
#include "hosting/statistics/cpu_usage.h"
#include "tests/hosting/logging/test_support.h"
#include "tests/hosting/overload/manual_clock.h"

namespace hosting::overload {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// A shedder on a clock, a CPU figure and a logger of the test's own.
struct Harness {
  ManualClock t;
  std::int64_t cpu = 0;
  logging::testing::MemoryOutputs outputs;
  logging::Logger logger{
      logging::Logger::Options{.colour = false, .console = [this] { return outputs.outputs(); }}};
  LoadShedder shedder{900,
                      {.clock = t.clock(), .cpu_usage = [this] { return cpu; }, .logger = &logger}};

  Harness() {
    settings::LogSettings s;
    s.Encoding = "json";
    (void)logger.setup(s);
  }

  std::vector<std::string> errors() const {
    std::vector<std::string> texts;
    for (const auto& line : outputs.error->lines()) {
      texts.emplace_back(boost::json::parse(line).at("content").as_string());
    }
    return texts;
  }
};

// Passed requests in one 100 ms slot: `count` of them, each taking `took`.
struct Passes {
  int count;
  std::chrono::microseconds took;
};

TEST(LoadShedder, MaxFlightIsTheBusiestSlotTimesTheBestResponseTime) {
  struct Case {
    const char* name;
    std::vector<std::vector<Passes>> slots;
    std::int64_t max_flight;
  };
  const Case cases[] = {
      {"empty windows: 1 pass x 10 slots x 1000 ms", {}, 10},
      {"50 passes of 20 ms", {{{50, 20ms}}}, 10},
      // Most passes in one slot, best average in another; 19.2 ms counts as
      // 20 whole milliseconds.
      {"best of each window", {{{100, 30ms}}, {{10, 19200us}}}, 20},
      // A slot average of 24.5 ms rounds away from zero to 25.
      {"rounded average", {{{50, 24ms}, {50, 25ms}}}, 25},
      {"never below 1", {{{3, 5ms}}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto slot_start = h.t.now;
    for (const auto& slot : c.slots) {
      for (const Passes& p : slot) {
        std::vector<Shedder::Ticket> held;
        for (int i = 0; i < p.count; ++i) held.push_back(*h.shedder.admit());
        h.t.advance(p.took);
        for (auto& ticket : held) ticket.markSuccess();
      }
      slot_start += LoadShedder::kBucketWidth;
      h.t.now = slot_start;
    }
    // The windows leave out the slot that contains now, so the last slot
    // filled counts only from here on.
    EXPECT_EQ(h.shedder.max_flight(), c.max_flight);
    EXPECT_EQ(h.shedder.in_flight(), 0);
  }
}

TEST(LoadShedder, EveryLoweringSmoothsTheInFlightCount) {
  Harness h;
  std::vector<Shedder::Ticket> held;
  for (int i = 0; i < 3; ++i) held.push_back(*h.shedder.admit());
  EXPECT_EQ(h.shedder.in_flight(), 3);
  EXPECT_EQ(h.shedder.smoothed_in_flight(), 0.0) << "raising leaves it alone";
  held[0].markFailure();
  EXPECT_DOUBLE_EQ(h.shedder.smoothed_in_flight(), 0.1 * 2);
  held[1].markSuccess();
  EXPECT_DOUBLE_EQ(h.shedder.smoothed_in_flight(), 0.9 * 0.2 + 0.1 * 1);
  held[2].markFailure();
  EXPECT_DOUBLE_EQ(h.shedder.smoothed_in_flight(), 0.9 * 0.28);
  EXPECT_EQ(h.shedder.in_flight(), 0);
}

TEST(LoadShedder, DropsOnlyWhenOverloadedOrHotAndBusy) {
  Harness h;
  std::vector<Shedder::Ticket> held;
  // Overloaded but the smoothed count has never moved: not busy.
  h.cpu = 1000;
  for (int i = 0; i < 60; ++i) {
    auto ticket = h.shedder.admit();
    ASSERT_TRUE(ticket);
    held.push_back(std::move(*ticket));
  }
  h.cpu = 0;
  for (int i = 0; i < 20; ++i) held[i].markFailure();
  const double smoothed = h.shedder.smoothed_in_flight();
  ASSERT_GT(smoothed, 11.0);
  ASSERT_EQ(h.shedder.in_flight(), 40);  // both far above a max flight of 10

  // Busy, and the figure just below the threshold: admitted.
  h.cpu = 899;
  auto below = h.shedder.admit();
  ASSERT_TRUE(below);
  below->markFailure();
  const double before_drops = h.shedder.smoothed_in_flight();

  h.cpu = 900;
  EXPECT_FALSE(h.shedder.admit());
  EXPECT_FALSE(h.shedder.admit());
  // Within 1 s of the last overload after a drop the shedder stays hot.
  h.cpu = 0;
  h.t.advance(999ms);
  EXPECT_FALSE(h.shedder.admit());
  h.t.advance(1ms);
  auto cooled = h.shedder.admit();
  EXPECT_TRUE(cooled);
  EXPECT_EQ(h.shedder.in_flight(), 41);

  const std::string avg = fmt::format("{:.2f}", before_drops);
  EXPECT_EQ(h.errors(),
            (std::vector<std::string>{
                "dropreq, cpu: 900, maxPass: 1, minRt: 1000.00, hot: false, flying: 40, "
                "avgFlying: " +
                    avg,
                "dropreq, cpu: 900, maxPass: 1, minRt: 1000.00, hot: true, flying: 40, "
                "avgFlying: " +
                    avg,
                "dropreq, cpu: 0, maxPass: 1, minRt: 1000.00, hot: true, flying: 40, "
                "avgFlying: " +
                    avg,
            }));
}

// Busy needs the live count above max flight as well: after a burst has
// drained, the smoothed count lags above max flight for a while, and an
// overloaded process must still admit while no more than max flight
// requests are actually in flight.
TEST(LoadShedder, ALaggingSmoothedCountAloneIsNotBusy) {
  Harness h;
  std::vector<Shedder::Ticket> held;
  for (int i = 0; i < 60; ++i) held.push_back(*h.shedder.admit());
  for (int i = 0; i < 50; ++i) held[i].markFailure();
  ASSERT_EQ(h.shedder.max_flight(), 10);
  ASSERT_EQ(h.shedder.in_flight(), 10);
  const double smoothed = h.shedder.smoothed_in_flight();
  ASSERT_GE(smoothed, 11.0);

  h.cpu = 1000;
  auto at_max = h.shedder.admit();
  EXPECT_TRUE(at_max) << "dropped with 10 in flight, which is not above a max flight of 10";
  // Admitting moves only the live count: 11 in flight is above it.
  EXPECT_FALSE(h.shedder.admit());
  EXPECT_EQ(h.errors(), (std::vector<std::string>{fmt::format(
                            "dropreq, cpu: 1000, maxPass: 1, minRt: 1000.00, hot: false, "
                            "flying: 11, avgFlying: {:.2f}",
                            smoothed)}));
}

// Threads admitting and marking at once leave no request counted in flight.
TEST(LoadShedder, ConcurrentAdmissionsAndMarksBalance) {
  LoadShedder shedder(
      900,
      {.clock = monotonic_now, .cpu_usage = [] { return std::int64_t{0}; }, .logger = nullptr});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shedder, t] {
      for (int i = 0; i < 5000; ++i) {
        auto ticket = shedder.admit();
        ASSERT_TRUE(ticket);
        if ((i + t) % 3 == 0) {
          ticket->markFailure();
        } else {
          ticket->markSuccess();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shedder.in_flight(), 0);
  EXPECT_GE(shedder.smoothed_in_flight(), 0.0);
  EXPECT_LE(shedder.smoothed_in_flight(), 8.0);
}

// The server's shedder by threshold and mode. The mode switch is one-way and
// process-wide, so the modes that leave shedding on come first.
TEST(SheddingMode, ChoosesNoShedderTheLoadShedderOrThePassThrough) {
  EXPECT_EQ(make_shedder(0), nullptr);
  EXPECT_EQ(make_shedder(-5), nullptr);
  for (const char* mode : {"pro", "", "DEV", "develop"}) {
    set_shedding_mode(mode);
    EXPECT_FALSE(load_shedding_switched_off()) << mode;
    EXPECT_NE(dynamic_cast<LoadShedder*>(make_shedder(900).get()), nullptr) << mode;
  }
  set_shedding_mode("pre");
  EXPECT_TRUE(load_shedding_switched_off());
  set_shedding_mode("pro");
  EXPECT_TRUE(load_shedding_switched_off()) << "switched off for the rest of the process";
  EXPECT_EQ(make_shedder(0), nullptr);
  auto shedder = make_shedder(1);
  ASSERT_NE(dynamic_cast<PassThroughShedder*>(shedder.get()), nullptr);

  // Even a saturated figure refuses nothing through the pass-through.
  statistics::set_cpu_usage(1000);
  std::vector<Shedder::Ticket> held;
  for (int i = 0; i < 100; ++i) {
    auto ticket = shedder->admit();
    ASSERT_TRUE(ticket);
    held.push_back(std::move(*ticket));
  }
  for (int i = 0; i < 50; ++i) held[i].markFailure();
  EXPECT_TRUE(shedder->admit());
  statistics::set_cpu_usage(0);
}

}  // namespace
}  // namespace hosting::overload
