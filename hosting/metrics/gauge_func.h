#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

// An unlabelled gauge whose value is asked for at each scrape, for figures
// that something else already keeps (a count of open connections). The
// function runs on the scraping thread, concurrently with itself, and must
// be cheap and thread-safe.
class GaugeFunc final : public Collector {
 public:
  // Throws std::invalid_argument for an invalid name.
  GaugeFunc(MetricOptions options, std::function<double()> value);

  std::vector<std::string> family_names() const override { return {name_}; }
  void collect(std::vector<MetricFamily>& out) const override;

 private:
  std::string name_;
  std::string help_;
  std::function<double()> value_;
};

}  // namespace hosting::metrics
