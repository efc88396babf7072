/*
 * Keeps registered collectors and reads them into sorted metric families. add_or_find validates a
 * collector's declared names and, under the mutex, either records it or hands back the entry
 * already registered with the same name set; gather copies the entry list under the lock, collects
 * outside it, checks each family against its declaration and returns all problems together.
 * default_registry builds one registry holding the process and runtime collectors.
 */
#include "hosting/metrics/registry.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "hosting/metrics/process_collector.h"
#include "hosting/metrics/runtime_collector.h"

namespace hosting::metrics {

Status Registry::add(const std::shared_ptr<Collector>& collector) {
  std::shared_ptr<Collector> existing;
  if (auto error = add_or_find(collector, existing)) return error;
  if (existing != nullptr) {
    // Reached when the same name set is already registered; the first name the collector declares
    // stands for the whole set in the message.
    return Error("metric " + collector->family_names().front() + " is already registered");
  }
  return std::nullopt;
}

Status Registry::add_or_find(std::shared_ptr<Collector> collector,
                             std::shared_ptr<Collector>& existing) {
  auto names = collector->family_names();
  // Sorting turns the duplicate check into a neighbour comparison and lets gather binary-search
  // the declared names and compare whole name sets.
  std::sort(names.begin(), names.end());
  if (names.empty()) return Error("a collector must declare at least one metric");
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    return Error("a collector declares metric " + *std::adjacent_find(names.begin(), names.end()) +
                 " twice");
  }
  std::lock_guard lock(mu_);
  for (const auto& n : names) {
    if (!names_.contains(n)) continue;
    for (const auto& e : entries_) {
      // A clash counts as the same metric only when the whole sorted name set matches; a new {a,
      // b} against a registered {a} is an error.
      if (e.names == names) {
        existing = e.collector;
        return std::nullopt;
      }
    }
    return Error("metric " + n + " is already registered");
  }
  names_.insert(names.begin(), names.end());
  entries_.push_back(Entry{std::move(collector), std::move(names)});
  return std::nullopt;
}

namespace {

// Empty when the family fits what its collector declared and what the
// encoders index by; else what is wrong.
std::string check_family(const MetricFamily& f, const std::vector<std::string>& declared,
                         std::set<std::string, std::less<>>& seen) {
  if (!std::binary_search(declared.begin(), declared.end(), f.name)) {
    return "a collector returned undeclared metric " + f.name;
  }
  if (!seen.insert(f.name).second) return "metric " + f.name + " was collected twice";
  for (const auto& s : f.samples) {
    if (s.label_values.size() != f.label_names.size()) {
      return "metric " + f.name + " has a series with the wrong number of labels";
    }
    if (f.type == MetricType::histogram && s.cumulative_counts.size() != f.upper_bounds.size()) {
      return "histogram " + f.name + " has a series with the wrong number of buckets";
    }
  }
  return {};
}

}  // namespace

Result<std::vector<MetricFamily>> Registry::gather() const {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    // Copying the entries lets collectors run without holding the mutex, so a slow collector does
    // not block add.
    entries = entries_;
  }
  std::vector<MetricFamily> out;
  std::string errors;
  std::set<std::string, std::less<>> seen;
  for (const auto& e : entries) {
    std::vector<MetricFamily> part;
    std::string error;
    try {
      e.collector->collect(part);
    } catch (const std::exception& ex) {
      error = "collecting " + e.names.front() + ": " + ex.what();
    }
    for (auto& f : part) {
      // Checking stops at the first problem, and with any error none of this collector's families
      // reach the output.
      if (!error.empty()) break;
      error = check_family(f, e.names, seen);
    }
    if (!error.empty()) {
      if (!errors.empty()) errors += '\n';
      errors += error;
      continue;
    }
    for (auto& f : part) {
      // Families with no series are left out, for example a labelled vector before its first
      // with().
      if (!f.samples.empty()) out.push_back(std::move(f));
    }
  }
  if (!errors.empty()) return Error(std::move(errors));
  std::sort(out.begin(), out.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
  return out;
}

namespace {

struct DefaultRegistry {
  Registry registry;

  DefaultRegistry() {
    // A clash here would leave the process series out of every scrape.
    if (registry.add(std::make_shared<ProcessCollector>()) ||
        registry.add(std::make_shared<RuntimeCollector>())) {
      throw std::logic_error("process metric names are already registered");
    }
  }
};

}  // namespace

Registry& default_registry() {
  static DefaultRegistry holder;
  return holder.registry;
}

}  // namespace hosting::metrics
