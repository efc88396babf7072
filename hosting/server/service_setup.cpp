#include "hosting/server/service_setup.h"

#include <atomic>
#include <memory>

#include "hosting/devlistener/dev_listener.h"
#include "hosting/exposition/metrics_listener.h"
#include "hosting/logging/logger.h"
#include "hosting/tracing/tracing_setup.h"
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
  exposition::start_metrics_listener(settings.Prometheus);
  // Before any route takes its tracer: tracers stay with the provider they
  // came from. Its failures are logged there and never fail the set-up.
  if (settings.Telemetry.Name.empty()) settings.Telemetry.Name = settings.Name;
  tracing::setup_tracing(settings.Telemetry);
  if (!settings.MetricsUrl.empty()) {
    statistics::report_destination().install(
        std::make_unique<statistics::ReportPoster>(settings.MetricsUrl));
  }
  devlistener::start_dev_listener(settings.DevServer);
  return std::nullopt;
}

bool load_shedding_switched_off() noexcept { return shedding_off.load(std::memory_order_acquire); }

}  // namespace hosting::server
