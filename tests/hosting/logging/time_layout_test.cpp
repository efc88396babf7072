/*
 * Checks text made from clock values. TimeLayout formats a moment by a layout written as the
 * reference time 2006-01-02 15:04:05 -07:00 MST, under a TZ set for each case. duration_text and
 * milliseconds_text write durations as text. Each layout case shifts one fixed moment and compares
 * the whole output.
 */
#include "hosting/logging/time_layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "hosting/logging/duration_text.h"
#include "tests/hosting/logging/test_support.h"

namespace hosting::logging {
namespace {

using namespace std::chrono;
using testing::moment;
using testing::ScopedTimeZone;

// One row holds a POSIX TZ string, an offset from the base moment, a layout, and the exact text it
// must produce.
struct LayoutCase {
  const char* tz;
  nanoseconds shift;  // added to 2023-08-17T12:36:10.123456789Z
  const char* layout;
  const char* expected;
};

// The base moment is Thursday 2023-08-17 20:36:10.123456789 at +08:00; this
// shift makes it 03:07:09.100 the same morning.
const nanoseconds kEarlyMorning = -(hours(17) + minutes(29) + seconds(1) + nanoseconds(23456789));

TEST(TimeLayoutTest, FormatsEveryElement) {
  // Moving the early morning back twelve days lands on August 5, which shows the space-padded day
  // "_2" as " 5". ".999" drops trailing zeros while ".000" keeps them, and with no fraction at all
  // "05.999" drops the dot too. In UTC every Z form prints "Z".
  const LayoutCase cases[] = {
      {"CST-8", {}, "2006-01-02T15:04:05.000Z07:00", "2023-08-17T20:36:10.123+08:00"},
      {"UTC0", {}, "2006-01-02T15:04:05.000Z07:00", "2023-08-17T12:36:10.123Z"},
      {"MST7", {}, "2006-01-02T15:04:05.000Z07:00", "2023-08-17T05:36:10.123-07:00"},
      {"CST-8", {}, "06/1/2 Jan January Mon Monday", "23/8/17 Aug August Thu Thursday"},
      {"CST-8", {}, "15 03 3 PM pm 04 4 05 5", "20 08 8 PM pm 36 36 10 10"},
      {"CST-8", kEarlyMorning, "15 03 3 PM pm 04 4 05 5", "03 03 3 AM am 07 7 09 9"},
      {"CST-8", kEarlyMorning - hours(24 * 12), "_2|2|02|01|1", " 5|5|05|08|8"},
      {"CST-8", {}, ".000 .000000 .999999999 ,000", ".123 .123456 .123456789 ,123"},
      {"CST-8", kEarlyMorning, "5.999 5.000", "9.1 9.100"},
      {"CST-8", -nanoseconds(123456789), "05.999|05.000", "10|10.000"},
      {"CST-8", {}, "MST -0700 -07:00 -07 Z0700 Z07:00", "CST +0800 +08:00 +08 +0800 +08:00"},
      {"UTC0", {}, "MST|-0700|-07:00|-07|Z0700|Z07:00|Z07", "UTC|+0000|+00:00|+00|Z|Z|Z"},
      {"MST7", {}, "-0700 Z07:00 -07", "-0700 -07:00 -07"},
      // Words that merely start like an element stay text; "_2006" is "_" and the year.
      {"CST-8", {}, "Jantar Monkey _2006 x", "Jantar Monkey _2023 x"},
      {"CST-8", {}, "3:04PM", "8:36PM"},
      {"CST-8", {}, "2006/01/02 15:04:05", "2023/08/17 20:36:10"},
  };
  for (const LayoutCase& c : cases) {
    // ScopedTimeZone sets TZ only for this row, so each case formats in its own zone.
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(TimeLayout(c.layout).format(moment(c.shift)), c.expected)
        << "layout " << c.layout << " in " << c.tz;
  }
}

TEST(TimeLayoutTest, DefaultLayoutCutsMillisecondsInsteadOfRounding) {
  ScopedTimeZone tz("UTC0");
  // 123456789 plus 876543210 ns gives 10.999999999 s. Cutting yields .999, where rounding would
  // carry to 11.000.
  EXPECT_EQ(TimeLayout::default_layout().format(moment(nanoseconds(876543210))),
            "2023-08-17T12:36:10.999Z");
  EXPECT_EQ(TimeLayout::rfc3339().format(moment()), "2023-08-17T12:36:10Z");
  EXPECT_EQ(TimeLayout::date().format(moment()), "2023-08-17");
}

TEST(DurationTextTest, UsesTheLargestFittingUnit) {
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(850), "850ns"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {microseconds(2500), "2.5ms"},
      {milliseconds(1), "1ms"},
      {nanoseconds(1000001), "1.000001ms"},
      {seconds(1), "1s"},
      {milliseconds(62500), "1m2.5s"},
      {hours(1), "1h0m0s"},
      {hours(2) + seconds(3) + nanoseconds(1), "2h0m3.000000001s"},
      {-milliseconds(1500), "-1.5s"},
  };
  // Checks the choice of unit: 62500 ms is past a minute and prints 1m2.5s, while a whole hour
  // still shows its zero minutes and seconds.
  for (const auto& [d, expected] : cases) EXPECT_EQ(duration_text(d), expected);
}

TEST(DurationTextTest, MillisecondsFieldHasOneDecimalInSinglePrecision) {
  EXPECT_EQ(milliseconds_text(microseconds(612400)), "612.4ms");
  EXPECT_EQ(milliseconds_text(milliseconds(12)), "12.0ms");
  EXPECT_EQ(milliseconds_text(microseconds(40)), "0.0ms");
  EXPECT_EQ(milliseconds_text(microseconds(96)), "0.1ms");
  EXPECT_EQ(milliseconds_text(seconds(3)), "3000.0ms");
  // 0.25 is exact in a float, so this is a true tie, and it goes to the even digit.
  EXPECT_EQ(milliseconds_text(microseconds(250)), "0.2ms");  // an exact tie
  EXPECT_EQ(milliseconds_text(microseconds(50)), "0.1ms");   // just above the tie as a float
  EXPECT_EQ(milliseconds_text(-microseconds(1500)), "-1.5ms");
}

// The text is the float's value rounded to one decimal, whatever the
// duration: a sweep over the ranges where rounding meets ties and where the
// float's precision runs out.
TEST(DurationTextTest, MillisecondsFieldRoundsTheFloatsExactValue) {
  std::vector<nanoseconds> durations;
  // There are three sweeps: odd nanosecond steps below 3 ms, 25-microsecond steps that hit every
  // .x5 tie, and a range near 1e6 ms where a float's step is 1/16 ms, coarser than the printed
  // decimal.
  for (std::int64_t ns = 0; ns < 3'000'000; ns += 997) durations.push_back(nanoseconds(ns));
  for (std::int64_t us = 0; us < 20'000; us += 25) durations.push_back(microseconds(us));
  for (std::int64_t ns = 1'000'000'000'000; ns < 1'000'000'300'000; ns += 7919) {
    durations.push_back(nanoseconds(ns));
  }
  durations.push_back(hours(24 * 365));
  for (nanoseconds d : durations) {
    // The expected text rounds the same float, the count as float divided by 1e6f. ASSERT stops at
    // the first mismatch instead of reporting thousands.
    const float ms = static_cast<float>(d.count()) / 1e6f;
    ASSERT_EQ(milliseconds_text(d), fmt::format("{:.1f}ms", ms)) << d.count() << "ns";
  }
}

}  // namespace
}  // namespace hosting::logging
