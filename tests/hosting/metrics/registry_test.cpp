#include "hosting/metrics/registry.h"

#include <gtest/gtest.h>

#include "hosting/metrics/counter_vec.h"
#include "hosting/metrics/histogram_vec.h"

namespace hosting::metrics {
namespace {

TEST(MetricOptions, FullNameJoinsNonEmptyParts) {
  EXPECT_EQ((MetricOptions{"http_server", "requests", "code_total", ""}.full_name()),
            "http_server_requests_code_total");
  EXPECT_EQ((MetricOptions{"", "requests", "x", ""}.full_name()), "requests_x");
  EXPECT_EQ((MetricOptions{"ns", "", "x", ""}.full_name()), "ns_x");
  EXPECT_EQ((MetricOptions{"ns", "sub", "", ""}.full_name()), "");
}

TEST(Registry, GathersFamiliesWithSeriesSortedByNameAndRefusesDuplicates) {
  Registry r;
  auto b = std::make_shared<CounterVec>(MetricOptions{"", "", "b_total", "b"},
                                        std::vector<std::string>{"k"});
  auto a = std::make_shared<HistogramVec>(MetricOptions{"", "", "a_ms", "a"},
                                          std::vector<std::string>{"k"}, std::vector<double>{1});
  auto unused = std::make_shared<CounterVec>(MetricOptions{"", "", "c_total", "c"},
                                             std::vector<std::string>{});
  EXPECT_FALSE(r.add(b));
  EXPECT_FALSE(r.add(a));
  EXPECT_FALSE(r.add(unused));
  auto again = r.add(std::make_shared<CounterVec>(MetricOptions{"", "", "b_total", "x"},
                                                  std::vector<std::string>{}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), "metric b_total is already registered");

  b->with({"z"}).inc();
  b->with({"y"}).inc();
  a->with({"q"}).observe(2);
  auto families = r.gather();
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].name, "a_ms");
  EXPECT_EQ(families[1].name, "b_total");
  ASSERT_EQ(families[1].samples.size(), 2u);
  EXPECT_EQ(families[1].samples[0].label_values, std::vector<std::string>{"y"});
  EXPECT_EQ(families[0].samples[0].cumulative_counts, std::vector<std::uint64_t>{0});
  EXPECT_EQ(families[0].samples[0].count, 1u);
}

TEST(MetricVectors, ProgrammingErrorsThrow) {
  CounterVec c({"", "", "x_total", ""}, {"a", "b"});
  EXPECT_THROW(c.with({"only-one"}), std::invalid_argument);
  EXPECT_THROW(HistogramVec({"", "", "h", ""}, {}, {5, 5}), std::invalid_argument);
  EXPECT_THROW(HistogramVec({"", "", "h", ""}, {}, {10, 5}), std::invalid_argument);
}

}  // namespace
}  // namespace hosting::metrics
