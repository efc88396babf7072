/*
 * Implements an unlabelled gauge whose value comes from a caller-supplied function each time
 * collect runs, producing one family with exactly one sample.
 */
#include "hosting/metrics/gauge_func.h"

#include <utility>

namespace hosting::metrics {

GaugeFunc::GaugeFunc(MetricOptions options, std::function<double()> value)
    : name_(options.full_name()), help_(std::move(options.help)), value_(std::move(value)) {
  check_names(name_, {}, MetricType::gauge);
}

void GaugeFunc::collect(std::vector<MetricFamily>& out) const {
  Sample s;
  s.value = value_();
  out.push_back(MetricFamily{name_, help_, MetricType::gauge, {}, {}, {std::move(s)}});
}

}  // namespace hosting::metrics
