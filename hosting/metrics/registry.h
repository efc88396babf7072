#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hosting/common/error.h"
#include "hosting/common/result.h"
#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

// The collectors whose series a scrape exposes. Thread-safe.
class Registry {
 public:
  // Refuses a collector that brings a family name already registered, since
  // an exposition may not name one metric twice; nothing is added then.
  Status add(const std::shared_ptr<Collector>& collector);

  // Adds `collector`, or returns the collector already registered under
  // exactly the same family names when it is also a C, so that several
  // users of one registry (two exposition handlers) share one set of
  // series. Any other clash is refused as by add().
  template <class C>
  Result<std::shared_ptr<C>> add_or_existing(std::shared_ptr<C> collector) {
    std::shared_ptr<Collector> existing;
    if (auto error = add_or_find(collector, existing)) return std::move(*error);
    if (existing == nullptr) return collector;
    if (auto same = std::dynamic_pointer_cast<C>(existing)) return same;
    return Error("metric " + collector->family_names().front() +
                 " is already registered as another kind of collector");
  }

  // Every family that has at least one series, sorted by name, each
  // family's series in the order its collector gave. Fails when a
  // collector failed or broke its contract (an undeclared or repeated
  // family, a series whose labels do not fit its family): a partial
  // exposition would read as series that vanished.
  Result<std::vector<MetricFamily>> gather() const;

 private:
  struct Entry {
    std::shared_ptr<Collector> collector;
    std::vector<std::string> names;
  };

  Status add_or_find(std::shared_ptr<Collector> collector, std::shared_ptr<Collector>& existing);

  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::set<std::string, std::less<>> names_;
};

// The process-wide registry that the exposition reads. Made on first use
// with the process and run-time series already in it.
Registry& default_registry();

}  // namespace hosting::metrics
