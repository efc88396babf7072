#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hosting/common/error.h"
#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

// The collectors whose series a scrape exposes. Thread-safe.
class Registry {
 public:
  // Refuses a collector that brings a family name already registered, since
  // an exposition may not name one metric twice; nothing is added then.
  Status add(std::shared_ptr<const Collector> collector);

  // Every family that has at least one series, sorted by name.
  std::vector<MetricFamily> gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
  std::set<std::string> names_;
};

// The process-wide registry that the exposition reads.
Registry& default_registry();

}  // namespace hosting::metrics
