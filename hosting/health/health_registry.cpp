/*
 * Keeps the process's readiness probes in one mutex-guarded list; both the readiness check and the
 * report read the probes one by one while holding the lock.
 */
#include "hosting/health/health_registry.h"

#include <algorithm>

namespace hosting::health {

HealthRegistry& HealthRegistry::process() {
  // Leaked rather than a static object, so calls during static destruction still find a live
  // registry.
  static auto* registry = new HealthRegistry();  // never destroyed: read until the very end
  return *registry;
}

void HealthRegistry::add(std::shared_ptr<Probe> probe) {
  std::lock_guard lock(mutex_);
  probes_.push_back(std::move(probe));
}

bool HealthRegistry::all_ready() const {
  std::lock_guard lock(mutex_);
  return std::all_of(probes_.begin(), probes_.end(),
                     [](const auto& probe) { return probe->is_ready(); });
}

std::string HealthRegistry::report() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& probe : probes_) {
    out += probe->name();
    out += probe->is_ready() ? " is ready\n" : " is not ready\n";
  }
  return out;
}

}  // namespace hosting::health
