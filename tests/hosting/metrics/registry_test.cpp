/*
 * Tests Registry and the metric vectors that feed it. It covers how MetricOptions builds a full
 * name, how add and add_or_existing refuse or share collectors by their declared family names, and
 * how gather validates what each collector returns and sorts families and series. It also covers
 * which metric and label names the vectors reject by throwing. FakeCollector is a collector whose
 * declared names, output and failure the test sets directly.
 */
#include "hosting/metrics/registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hosting/metrics/counter_vec.h"
#include "hosting/metrics/gauge_vec.h"
#include "hosting/metrics/histogram_vec.h"

namespace hosting::metrics {
namespace {

// Empty namespace or subsystem parts are skipped together with their underscore, while an empty
// name makes the whole full name empty whatever the other parts are.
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
  // add gives no error on success and an error object on refusal, so false here means registered.
  EXPECT_FALSE(r.add(b));
  EXPECT_FALSE(r.add(a));
  EXPECT_FALSE(r.add(unused));
  // A second collector declaring b_total is refused even though its help and labels differ; the
  // name alone clashes.
  auto again = r.add(std::make_shared<CounterVec>(MetricOptions{"", "", "b_total", "x"},
                                                  std::vector<std::string>{}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), "metric b_total is already registered");

  b->with({"z"}).inc();
  b->with({"y"}).inc();
  a->with({"q"}).observe(2);
  // c_total has no series and is left out, leaving two families. a_ms sorts before b_total though
  // added later, and within b_total the y series precedes z though z was created first.
  auto families = r.gather().value();
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].name, "a_ms");
  EXPECT_EQ(families[1].name, "b_total");
  ASSERT_EQ(families[1].samples.size(), 2u);
  EXPECT_EQ(families[1].samples[0].label_values, std::vector<std::string>{"y"});
  // The only bound is 1 and the observation 2 exceeds it, so the first cumulative count is 0 while
  // the total count is 1.
  EXPECT_EQ(families[0].samples[0].cumulative_counts, std::vector<std::uint64_t>{0});
  EXPECT_EQ(families[0].samples[0].count, 1u);
}

// A wrong number of label values and bucket bounds that are equal or descending are programming
// errors, reported by exception at the call.
TEST(MetricVectors, ProgrammingErrorsThrow) {
  CounterVec c({"", "", "x_total", ""}, {"a", "b"});
  EXPECT_THROW(c.with({"only-one"}), std::invalid_argument);
  EXPECT_THROW(HistogramVec({"", "", "h", ""}, {}, {5, 5}), std::invalid_argument);
  EXPECT_THROW(HistogramVec({"", "", "h", ""}, {}, {10, 5}), std::invalid_argument);

  // Names that would make every scrape unreadable.
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    bool valid;
  };
  // Metric names may hold colons, underscores and digits after the first character and must not be
  // empty. Label names may not hold colons, start with a digit, start with two underscores or
  // repeat.
  const Case cases[] = {
      {"ok:name_1", {"a_1", "_b"}, true},
      {"", {}, false},
      {"1abc", {}, false},
      {"a-b", {}, false},
      {"ok", {"a:b"}, false},
      {"ok", {"__reserved"}, false},
      {"ok", {"9"}, false},
      {"ok", {"a", "a"}, false},
  };
  for (const auto& k : cases) {
    if (k.valid) {
      EXPECT_NO_THROW(CounterVec({"", "", k.name, ""}, k.labels)) << k.name;
    } else {
      EXPECT_THROW(CounterVec({"", "", k.name, ""}, k.labels), std::invalid_argument) << k.name;
    }
  }
  // le is accepted as a counter label but refused on a histogram, whose bucket lines use le for
  // the bound.
  EXPECT_NO_THROW(CounterVec({"", "", "c", ""}, {"le"}));
  EXPECT_THROW(HistogramVec({"", "", "h", ""}, {"le"}, {1}), std::invalid_argument);
}

TEST(Registry, AddOrExistingSharesOneCollectorPerNameSet) {
  Registry r;
  auto first = r.add_or_existing(std::make_shared<CounterVec>(
      MetricOptions{"", "", "scrapes_total", ""}, std::vector<std::string>{"code"}));
  ASSERT_TRUE(first.ok());
  auto second = r.add_or_existing(std::make_shared<CounterVec>(
      MetricOptions{"", "", "scrapes_total", ""}, std::vector<std::string>{"code"}));
  ASSERT_TRUE(second.ok());
  // Matching kind and label names make add_or_existing hand back the collector already registered,
  // so both calls yield the same pointer.
  EXPECT_EQ(first.value(), second.value());

  auto other_kind = r.add_or_existing(std::make_shared<GaugeVec>(
      MetricOptions{"", "", "scrapes_total", ""}, std::vector<std::string>{}));
  // The same name with a different collector kind is refused rather than shared.
  ASSERT_FALSE(other_kind.ok());
  EXPECT_EQ(other_kind.error().text(),
            "metric scrapes_total is already registered as another kind of collector");
}

// A collector that declares `declared` and returns whatever the test sets.
class FakeCollector final : public Collector {
 public:
  explicit FakeCollector(std::vector<std::string> declared) : declared_(std::move(declared)) {}
  std::vector<std::string> family_names() const override { return declared_; }
  // Appends the preset families unchanged, so they can break the registry's checks, or throws when
  // fail is set.
  void collect(std::vector<MetricFamily>& out) const override {
    if (fail) throw std::runtime_error("cannot read");
    out.insert(out.end(), families.begin(), families.end());
  }
  bool fail = false;
  std::vector<MetricFamily> families;

 private:
  std::vector<std::string> declared_;
};

// Builds a gauge family with one series whose label values need not match the label names, so the
// label-count check can be provoked.
MetricFamily family(std::string name, std::vector<std::string> labels,
                    std::vector<std::string> values) {
  Sample s;
  s.label_values = std::move(values);
  return MetricFamily{std::move(name), "", MetricType::gauge, std::move(labels), {}, {s}};
}

TEST(Registry, GatherFailsWhenACollectorFailsOrBreaksItsContract) {
  struct Case {
    const char* what;
    std::vector<MetricFamily> families;
    bool fail;
    std::string error;
  };
  // Each case gives the exact gather error: a throw is wrapped with the declared family name, an
  // undeclared or repeated family is named, and one label name with no values is a count mismatch.
  const Case cases[] = {
      {"fine", {family("g", {"a"}, {"1"})}, false, ""},
      {"throws", {}, true, "collecting g: cannot read"},
      {"undeclared",
       {family("other", {}, {})},
       false,
       "a collector returned undeclared metric other"},
      {"twice", {family("g", {}, {}), family("g", {}, {})}, false, "metric g was collected twice"},
      {"labels",
       {family("g", {"a"}, {})},
       false,
       "metric g has a series with the wrong number of labels"},
  };
  for (const auto& c : cases) {
    // A fresh registry for each case, since a collector left registered would clash by name with
    // the next one.
    Registry r;
    auto fake = std::make_shared<FakeCollector>(std::vector<std::string>{"g"});
    fake->fail = c.fail;
    fake->families = c.families;
    ASSERT_FALSE(r.add(fake));
    auto gathered = r.gather();
    if (c.error.empty()) {
      ASSERT_TRUE(gathered.ok()) << c.what << ": " << gathered.error().text();
      EXPECT_EQ(gathered.value().size(), 1u) << c.what;
    } else {
      ASSERT_FALSE(gathered.ok()) << c.what;
      EXPECT_EQ(gathered.error().text(), c.error) << c.what;
    }
  }
}

// A collector must declare at least one family name and no name twice.
TEST(Registry, RefusesCollectorsWithoutOrWithRepeatedNames) {
  Registry r;
  // add returns an error object here: an empty declaration is refused.
  EXPECT_TRUE(r.add(std::make_shared<FakeCollector>(std::vector<std::string>{})));
  auto twice = r.add(std::make_shared<FakeCollector>(std::vector<std::string>{"a", "a"}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->text(), "a collector declares metric a twice");
  // A partial overlap is a clash, not a shared collector.
  EXPECT_FALSE(r.add(std::make_shared<FakeCollector>(std::vector<std::string>{"a", "b"})));
  // b is still free after the refused {a, b}, so a refused add registers none of its names.
  EXPECT_TRUE(r.add(std::make_shared<FakeCollector>(std::vector<std::string>{"b", "c"})));
}

}  // namespace
}  // namespace hosting::metrics
