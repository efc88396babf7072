#include "hosting/metrics/metric_family.h"

namespace hosting::metrics {

std::string MetricOptions::full_name() const {
  if (name.empty()) return {};
  std::string out;
  for (const auto* part : {&ns, &subsystem, &name}) {
    if (part->empty()) continue;
    if (!out.empty()) out += '_';
    out += *part;
  }
  return out;
}

}  // namespace hosting::metrics
