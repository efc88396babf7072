#include "hosting/server/service_setup.h"

#include <atomic>
#include <memory>

#include "hosting/logging/logger.h"
#include "hosting/statistics/report_poster.h"

namespace hosting::server {
namespace {

std::atomic<bool> shedding_off{false};

bool switches_shedding_off(const std::string& mode) {
  return mode == "dev" || mode == "test" || mode == "rt" || mode == "pre";
}

}  // namespace

Status run_service_setup(settings::ServiceSettings settings) {
  if (settings.Log.ServiceName.empty()) settings.Log.ServiceName = settings.Name;
  if (Status failed = logging::setup(settings.Log)) return failed;
  if (switches_shedding_off(settings.Mode)) shedding_off.store(true, std::memory_order_release);
  // The metrics listener, tracing set-up, statistics reports and developer
  // listener join the set-up here as they are built.
  if (!settings.MetricsUrl.empty()) {
    statistics::report_destination().install(
        std::make_unique<statistics::ReportPoster>(settings.MetricsUrl));
  }
  return std::nullopt;
}

bool load_shedding_switched_off() noexcept { return shedding_off.load(std::memory_order_acquire); }

}  // namespace hosting::server
