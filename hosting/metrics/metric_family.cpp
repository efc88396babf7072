/*
 * Builds full metric names from their parts and validates metric and label names, throwing
 * std::invalid_argument for a bad name before any series exists.
 */
#include "hosting/metrics/metric_family.h"

#include <algorithm>
#include <stdexcept>

namespace hosting::metrics {

std::string MetricOptions::full_name() const {
  if (name.empty()) return {};
  std::string out;
  // For ns "http", an empty subsystem and name "requests", the empty part is skipped and the
  // result is "http_requests".
  for (const auto* part : {&ns, &subsystem, &name}) {
    if (part->empty()) continue;
    if (!out.empty()) out += '_';
    out += *part;
  }
  return out;
}

namespace {

// Colons are allowed only when the flag is set, which check_names does for metric names but not
// for label names.
bool is_name_start(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}

bool is_valid_name(std::string_view name, bool colon) {
  if (name.empty() || !is_name_start(name.front(), colon)) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return is_name_start(c, colon) || (c >= '0' && c <= '9'); });
}

}  // namespace

void check_names(std::string_view name, const std::vector<std::string>& label_names,
                 MetricType type) {
  if (!is_valid_name(name, true)) {
    throw std::invalid_argument("invalid metric name \"" + std::string(name) + "\"");
  }
  for (std::size_t i = 0; i < label_names.size(); ++i) {
    const auto& l = label_names[i];
    if (!is_valid_name(l, false) || l.starts_with("__") ||
        (type == MetricType::histogram && l == "le")) {
      throw std::invalid_argument("metric " + std::string(name) + ": invalid label name \"" + l +
                                  "\"");
    }
    // Only earlier names are searched, so the second occurrence of a duplicate is the one
    // reported.
    if (std::find(label_names.begin(), label_names.begin() + i, l) != label_names.begin() + i) {
      throw std::invalid_argument("metric " + std::string(name) + ": label \"" + l +
                                  "\" given twice");
    }
  }
}

}  // namespace hosting::metrics
