#include "hosting/server/service_setup.h"

#include <memory>

#include "hosting/devlistener/dev_listener.h"
#include "hosting/exposition/metrics_listener.h"
#include "hosting/logging/logger.h"
#include "hosting/overload/shedding_mode.h"
#include "hosting/statistics/report_poster.h"
#include "hosting/tracing/setup/tracing_setup.h"

namespace hosting::server {

Status run_service_setup(settings::ServiceSettings settings) {
  if (settings.Log.ServiceName.empty()) settings.Log.ServiceName = settings.Name;
  if (Status failed = logging::setup(settings.Log)) return failed;
  overload::set_shedding_mode(settings.Mode);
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

}  // namespace hosting::server
