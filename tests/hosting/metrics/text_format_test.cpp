/*
 * Tests the text exposition writer: how format_value spells numbers, escaping in help text and
 * label values, a histogram with no labels, and a gauge family with two series.
 */
#include "hosting/metrics/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hosting/metrics/counter_vec.h"
#include "hosting/metrics/gauge_vec.h"
#include "hosting/metrics/histogram_vec.h"

namespace hosting::metrics {
namespace {

// Integers below a million print plainly, while 1e6 and above, and values below 1e-4, switch to
// exponent form with their digits kept. Infinities and NaN have fixed spellings.
TEST(TextFormat, Values) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {2.5, "2.5"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.value), c.text) << c.value;
}

TEST(TextFormat, EscapesHelpAndLabelValues) {
  // Help escapes backslash and newline but leaves quotes, while a label value escapes backslash,
  // quote and newline.
  CounterVec v({"", "", "odd_total", "a \\ help\nline \"kept\""}, {"l"});
  v.with({"x\\y\"z\nw"}).inc();
  std::vector<MetricFamily> families;
  v.collect(families);
  EXPECT_EQ(write_text(families),
            "# HELP odd_total a \\\\ help\\nline \"kept\"\n"
            "# TYPE odd_total counter\n"
            "odd_total{l=\"x\\\\y\\\"z\\nw\"} 1\n");
}

TEST(TextFormat, UnlabelledSeries) {
  HistogramVec h({"", "", "lat", "h"}, {}, {0.5});
  h.with(std::span<const std::string_view>{}).observe(0.25);
  std::vector<MetricFamily> families;
  h.collect(families);
  // With no labels, bucket lines carry only le, and the sum and count lines have no braces at all.
  EXPECT_EQ(write_text(families),
            "# HELP lat h\n# TYPE lat histogram\n"
            "lat_bucket{le=\"0.5\"} 1\nlat_bucket{le=\"+Inf\"} 1\nlat_sum 0.25\nlat_count 1\n");
}

TEST(TextFormat, GaugeFamily) {
  GaugeVec g({"", "", "in_flight", "Scrapes now."}, {"code"});
  // 1e9 prints in exponent form, and dec on a fresh series gives -1.
  g.with({"200"}).set(1e9);
  g.with({"500"}).dec();
  std::vector<MetricFamily> families;
  g.collect(families);
  EXPECT_EQ(write_text(families),
            "# HELP in_flight Scrapes now.\n# TYPE in_flight gauge\n"
            "in_flight{code=\"200\"} 1e+09\nin_flight{code=\"500\"} -1\n");
}

}  // namespace
}  // namespace hosting::metrics
