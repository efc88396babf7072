#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

// One metric's series by label values. A series is made by the first with()
// of its label values and lives as long as the vector, at a fixed address,
// so callers may keep the reference and update the series without touching
// the vector again. Thread-safe: lookups share a reader lock, only a new
// series takes the writer lock. `Series` provides read(Sample&) const.
template <class Series>
class MetricVec : public Collector {
 public:
  // Throws std::invalid_argument when the number of values does not match
  // the label names: that is a programming error, not an input.
  Series& with(std::span<const std::string_view> label_values) {
    if (label_values.size() != label_names_.size()) {
      throw std::invalid_argument(name_ + " has " + std::to_string(label_names_.size()) +
                                  " labels, got " + std::to_string(label_values.size()) +
                                  " values");
    }
    {
      std::shared_lock lock(mu_);
      auto it = series_.find(label_values);
      if (it != series_.end()) return *it->second;
    }
    std::unique_lock lock(mu_);
    auto it = series_.find(label_values);
    if (it != series_.end()) return *it->second;
    std::vector<std::string> key(label_values.begin(), label_values.end());
    return *series_.emplace(std::move(key), make_series()).first->second;
  }
  Series& with(std::initializer_list<std::string_view> label_values) {
    return with(std::span<const std::string_view>(label_values.begin(), label_values.size()));
  }

  const std::string& name() const noexcept { return name_; }

  std::vector<std::string> family_names() const override { return {name_}; }

  // Appends the family with its series in label-value order.
  void collect(std::vector<MetricFamily>& out) const override {
    MetricFamily f{name_, help_, type_, label_names_, upper_bounds_, {}};
    std::shared_lock lock(mu_);
    f.samples.reserve(series_.size());
    for (const auto& [values, series] : series_) {
      Sample s;
      s.label_values = values;
      series->read(s);
      f.samples.push_back(std::move(s));
    }
    lock.unlock();
    out.push_back(std::move(f));
  }

 protected:
  MetricVec(MetricType type, MetricOptions options, std::vector<std::string> label_names,
            std::vector<double> upper_bounds = {})
      : type_(type),
        name_(options.full_name()),
        help_(std::move(options.help)),
        label_names_(std::move(label_names)),
        upper_bounds_(std::move(upper_bounds)) {
    check_names(name_, label_names_, type_);
  }

  virtual std::unique_ptr<Series> make_series() const = 0;

  const std::vector<double>& upper_bounds() const noexcept { return upper_bounds_; }

 private:
  // Orders label value lists, so lookups take spans of views without copying.
  struct Less {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [](std::string_view x, std::string_view y) { return x < y; });
    }
  };

  const MetricType type_;
  const std::string name_;
  const std::string help_;
  const std::vector<std::string> label_names_;
  const std::vector<double> upper_bounds_;
  mutable std::shared_mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<Series>, Less> series_;
};

}  // namespace hosting::metrics
