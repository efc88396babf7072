#include "hosting/server/service_setup.h"

#include <memory>

#include "hosting/devlistener/dev_listener.h"
#include "hosting/exposition/metrics_listener.h"
#include "hosting/logging/file_outputs.h"
#include "hosting/logging/logger.h"
#include "hosting/overload/shedding_mode.h"
#include "hosting/statistics/report_poster.h"
#include "hosting/tracing/setup/tracing_setup.h"

namespace hosting::server {

namespace {

// The process-wide logger with the outputs its mode calls for: the five log
// files in modes "file" and "volume", the console otherwise.
Status setup_logging(const settings::LogSettings& log) {
  logging::Logger& logger = logging::process_logger();
  logging::Logger::OutputsMaker outputs;
  if (log.Mode == "file" || log.Mode == "volume") {
    outputs = [&] { return logging::build_file_outputs(log, logging::file_events(logger)); };
  }
  return logger.setup(log, outputs);
}

}  // namespace

Status run_service_setup(settings::ServiceSettings settings) {
  if (settings.Log.ServiceName.empty()) settings.Log.ServiceName = settings.Name;
  if (Status failed = setup_logging(settings.Log)) return failed;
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
