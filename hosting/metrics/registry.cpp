#include "hosting/metrics/registry.h"

#include <algorithm>
#include <utility>

namespace hosting::metrics {

Status Registry::add(std::shared_ptr<const Collector> collector) {
  auto names = collector->family_names();
  std::lock_guard lock(mu_);
  for (const auto& n : names) {
    if (names_.contains(n)) return Error("metric " + n + " is already registered");
  }
  names_.insert(names.begin(), names.end());
  collectors_.push_back(std::move(collector));
  return std::nullopt;
}

std::vector<MetricFamily> Registry::gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    collectors = collectors_;
  }
  std::vector<MetricFamily> out;
  for (const auto& c : collectors) c->collect(out);
  std::erase_if(out, [](const MetricFamily& f) { return f.samples.empty(); });
  std::sort(out.begin(), out.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
  return out;
}

Registry& default_registry() {
  static Registry registry;
  return registry;
}

}  // namespace hosting::metrics
